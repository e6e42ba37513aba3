#pragma once
// The operator's documentation built into the program: the help window's text, the change list
// that the debug page's hidden button writes into the log view, and the version label.

#include <QStringList>

namespace kv::console {

inline const char* const VersionText = " Версия   4.3.3 от 26.02.2020 ";

// The help window's text about the settings and registration pages, one string per line.
const QStringList& HelpTextLines();

// The version history, oldest first, under its heading line.
const QStringList& ChangeListLines();

}  // namespace kv::console

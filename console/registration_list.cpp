// The list of registered devices as a text file, "RegistrationObj.txt" in the program's folder:
// one line per grid row in the grid's order ("row   a/b/c"), ending with the first empty row.
// A line of stars and question marks stands where the last part of the number drops by more
// than one from the row before, which shows the missing numbers of a list sorted downwards.

#include <QSaveFile>
#include <QTableWidget>
#include <string>

#include "console/form1.h"
#include "console/form1_settings.h"
#include "console/grid_sort.h"

namespace kv::console {

namespace {

constexpr const char* RegistrationListFile = "RegistrationObj.txt";
constexpr const char* GapLine = "********--->>????????????";
constexpr int NumberColumn = 2;

}  // namespace

bool TForm1::SaveRegistrationObjTxt(std::string& error) {
    const std::size_t length = link_->table.Access().Length();
    std::string text;
    // A table that has outgrown the grid (its refill still on the way) gives an empty file.
    if (length <= static_cast<std::size_t>(StringGridIpAdr->rowCount()) + 1) {
        int previous = 0;
        for (std::size_t row = 1; row <= length; ++row) {
            const QString number =
                GridCellText(StringGridIpAdr, static_cast<int>(row - 1), NumberColumn);
            if (!number.isEmpty()) {
                const int last = ParseNumber(number.section(u'/', -1).toStdString()).value_or(0);
                if (last != 0 && previous > last + 1) text += std::string(GapLine) + "\r\n";
                previous = last;
            }
            text += std::to_string(row) + "   " + number.toStdString() + "\r\n";
            if (number.isEmpty()) break;
        }
    }

    const std::filesystem::path path = ExeDir / RegistrationListFile;
    // Written beside the old list and renamed over it: a failed write leaves the old one whole.
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        error = "Не записан файл " + path.string() + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace kv::console

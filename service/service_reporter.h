#pragma once
// Where the servicing routines report and how their waits let the window live: the remote-service
// window implements this with its message list, its two progress bars and the event loop; tests
// implement it with a recording reporter. The routines run on the window's thread.

#include <string>

namespace kv::service {

class ServiceReporter {
public:
    virtual ~ServiceReporter() = default;

    // One line of the message list (`Memo1`).
    virtual void AddLine(const std::string& line) = 0;

    // The operation's progress bar (`ProgressBar1`) and the current wait's (`ProgressBar2`).
    virtual void SetProgress1Max(int maximum) = 0;
    virtual void SetProgress1(int position) = 0;
    virtual int Progress1() const = 0;
    virtual void SetProgress2Max(int maximum) = 0;
    virtual void SetProgress2(int position) = 0;

    // Lets pending window events run (the "Прервать" button among them) during a wait.
    virtual void ProcessMessages() = 0;

    // The main window's debug switch (`Otladka`): some success lines appear only then.
    virtual bool DebugMode() const = 0;
};

}  // namespace kv::service

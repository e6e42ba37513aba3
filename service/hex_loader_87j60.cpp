// The network chip's update: the file checks around the TFTP upload.

#include "service/hex_loader.h"

#include <exception>
#include <filesystem>
#include <string>

#include "core/link_options.h"

namespace kv::service {

namespace {

// With an error_code, a missing or unreadable path gives false instead of throwing.
bool FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// The bare file name serves both for the 87j60 check and as the second argument of PutFile.
std::string NameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// The upload itself; the client reports its own outcome, an error it raises is reported here.
bool PutWithErrorLines(ServiceContext& context, TIdTrivialFTP& ftp, const std::string& path,
                       bool withLoader) {
    // Any std::exception from the client becomes two lines, the second naming ftp.Host, and a
    // false result.
    try {
        return ftp.PutFile(path, NameOf(path), withLoader);
    } catch (const std::exception& error) {
        context.reporter.AddLine(std::string("Ошибка: ") + error.what());
        context.reporter.AddLine("IP адрес " + ftp.Host + " не отвечает.");
        return false;
    }
}

}  // namespace

bool Update87J60(ServiceContext& context, TIdTrivialFTP& ftp, const std::string& edtLocalFile) {
    context.reporter.SetProgress1(0);
    if (!FileExists(edtLocalFile)) {
        context.reporter.AddLine("Загрузочный файл 87J60-> (" + edtLocalFile +
                                 ") не найден. Уточните путь к файлу.");
        return false;
    }
    // The match is case-sensitive, so a name that holds only "87J60" is refused.
    if (NameOf(edtLocalFile).find("87j60") == std::string::npos) {
        context.reporter.AddLine("Файл -> (" + edtLocalFile + ") не корректен. Ошибочный файл.");
        return false;
    }
    // Host is read from the link's target at the moment of this call.
    ftp.Host = context.sender.Target().TargetIp;
    return PutWithErrorLines(context, ftp, edtLocalFile, true);
}

bool Load87J60Direct(ServiceContext& context, TIdTrivialFTP& ftp, const std::string& edtLocalFile,
                     const std::function<void(bool visible)>& showBitBtn9) {
    // The button is shown first and hidden last on both paths, so a missing file also ends with it
    // hidden.
    if (showBitBtn9) showBitBtn9(true);
    context.reporter.SetProgress1(0);
    bool done = false;
    if (!FileExists(edtLocalFile)) {
        context.reporter.AddLine("Загрузочный файл не найден. Уточните путь к файлу.");
    } else {
        // A chip in its boot loader listens at the panels' factory address.
        ftp.Host = FactoryAddress;
        const TargetAddress target = context.sender.Target();
        // The sender's target moves to the factory address with its port kept, and it stays there
        // after the load ends.
        context.sender.SetTargetAddress(FactoryAddress, target.TargetPort);
        done = PutWithErrorLines(context, ftp, edtLocalFile, false);
    }
    if (showBitBtn9) showBitBtn9(false);
    return done;
}

}  // namespace kv::service

// Console firmware upload over the console window back end.
#include "ui/cli/console_upload.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>

#include "commands/reboot_sender.h"
#include "net/address_text.h"
#include "platform/console_window.h"
#include "platform/socket_library.h"
#include "ui/cli/console_job_window.h"
#include "ui/cli/console_status.h"
#include "ui/common/front_end.h"
#include "ui/common/job_notes.h"
#include "upload/firmware_uploader.h"
#include "upload/multi_uploader.h"

namespace vantrel {
namespace {

// The device needs a moment after the reboot command before its TFTP server listens again.
constexpr auto REBOOT_PAUSE = std::chrono::milliseconds(UPLOAD_DELAY_MILLISECONDS);
constexpr const char* WHITE_SPACE = " \t\n\v\f\r";
constexpr const char* UPLOAD_PLAIN_SUFFIX = " (options refused: plain TFTP)";

/// Starts the upload on a console window of its own and runs the loop until the job ends: the
/// loop's exit code, or -1 when the uploader refused to start.
template <class Uploader, class Addresses>
int RunUploadJob(Uploader& uploader, const Addresses& addressesNet,
                 const ConsoleUploadOptions& options, ConsoleStatus& status) {
    auto loop = std::make_shared<ConsoleMessageLoop>();
    uploader.SetRetries(options.retries);
    uploader.SetOptions(options.tftp);
    uploader.KeepDigest(options.sent != nullptr);
    const ConsoleJob job{WM_UPLOAD_STARTED, WM_UPLOAD_PROGRESS, WM_UPLOAD_DONE,     UPLOAD_OK,
                         STATUS_UPLOADING,  STATUS_UPLOAD_OK,   STATUS_UPLOAD_ERROR};
    ConsoleJobWindow procedure(*loop, status, job);
    if (options.onEachEnd) {
        procedure.SetOtherMessages([&](std::uint32_t msg, std::uint32_t index, std::uint32_t code) {
            if (msg == WM_UPLOAD_ONE_DONE) {
                options.onEachEnd(index, static_cast<int>(static_cast<std::int32_t>(code)));
            }
        });
    }
    ConsoleWindow window(&procedure, loop);
    if (uploader.StartUpload(window.Handle(), addressesNet, htons(options.portHost),
                             options.filePath.c_str()) != 0) {
        return -1;
    }
    const int exitCode = loop->Run();
    if (options.sent != nullptr) *options.sent = uploader.Sent();
    return exitCode;
}

/// The note for a transfer that couldn't have the client port, if it had to go from another.
void NoteClientPort(std::uint16_t port, std::ostream& err) {
    if (const std::string note = ClientPortNote(port); !note.empty()) err << note << '\n';
}

}  // namespace

std::string CheckedFirmwarePath(const std::string& typed) {
    const std::size_t last = typed.find_last_not_of(WHITE_SPACE);
    if (last == std::string::npos) return "";
    const std::string trimmed =
        typed.substr(0, last + 1).substr(typed.find_first_not_of(WHITE_SPACE));
    struct stat status {};
    return stat(trimmed.c_str(), &status) == 0 ? trimmed : "";
}

JobOutcome RunConsoleUpload(const ConsoleUploadOptions& options, std::ostream& err) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return {1, SOCKET_LIBRARY_ERROR};
    }
    if (options.rebootFirst) {
        // As in the main window, whether the command left is not looked at.
        RebootSender().RebootByIp(0, options.addressNet);
        std::this_thread::sleep_for(REBOOT_PAUSE);
    }
    ConsoleStatus status(err, options.output.progressBar);
    int exitCode = 1;
    bool fellBack = false;
    std::string said;
    {
        // The uploader goes after the window: its end waits for the worker, which must find the
        // window gone.
        FirmwareUploader uploader;
        exitCode = RunUploadJob(uploader, options.addressNet, options, status);
        if (exitCode < 0) {
            status.SetStatus(UploadStartErrorText(DottedAddress(options.addressNet)));
            exitCode = 1;
        } else {
            if (exitCode == 0 && uploader.FellBackToPlain()) {
                err << UPLOAD_FELL_BACK_NOTE << '\n';
                fellBack = true;
            }
            // The device's own words follow the status line, which keeps its text.
            said = uploader.DeviceSaid();
            if (!said.empty()) err << "The device said \"" << said << "\".\n";
            NoteClientPort(uploader.LocalPort(), err);
        }
    }
    CleanupSocketLibrary();
    std::string message = status.Status();
    if (fellBack) message += std::string(" ") + UPLOAD_FELL_BACK_NOTE;
    if (!said.empty()) message += " The device said \"" + said + "\".";
    return {exitCode, message};
}

int RunConsoleMultiUpload(const ConsoleUploadOptions& options,
                          const std::vector<std::uint32_t>& addressesNet, std::ostream& out,
                          std::ostream& err) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
    if (options.rebootFirst) {
        RebootSender sender;
        for (const std::uint32_t address : addressesNet) sender.RebootByIp(0, address);
        std::this_thread::sleep_for(REBOOT_PAUSE);
    }
    ConsoleStatus status(err, options.output.progressBar);
    std::vector<int> results(addressesNet.size(), -1);
    std::vector<bool> fellBack(addressesNet.size(), false);
    std::vector<std::string> said(addressesNet.size());
    {
        MultiUploader uploader;
        uploader.SetReportEachEnd(static_cast<bool>(options.onEachEnd));
        if (RunUploadJob(uploader, addressesNet, options, status) < 0) {
            // The device that caused the refusal, so the technician knows which one to fix.
            const int refused = std::max(uploader.RefusedServer(), 0);
            status.SetStatus(UploadStartErrorText(
                DottedAddress(addressesNet[static_cast<std::size_t>(refused)])));
        } else {
            results = uploader.Results();
            fellBack = uploader.FellBackToPlain();
            said = uploader.DeviceSaid();
            NoteClientPort(uploader.LocalPort(), err);
        }
    }
    CleanupSocketLibrary();
    if (options.results != nullptr) *options.results = results;
    if (options.deviceSaid != nullptr) *options.deviceSaid = said;
    if (options.output.format == OutputFormat::Json) {
        out << '[';
        for (std::size_t i = 0; i < addressesNet.size(); ++i) {
            out << (i == 0 ? "\n" : ",\n") << R"(  {"ip": ")" << DottedAddress(addressesNet[i])
                << R"(", "result": ")" << UploadResultText(results[i]) << '"'
                << (fellBack[i] ? R"(, "plain": true)" : "");
            if (!said[i].empty()) out << R"(, "device_said": )" << nlohmann::json(said[i]).dump();
            out << '}';
        }
        out << "\n]\n";
    } else {
        out << std::left << std::setw(15) << "DEVICE"
            << "  RESULT\n";
        for (std::size_t i = 0; i < addressesNet.size(); ++i) {
            out << std::left << std::setw(15) << DottedAddress(addressesNet[i]) << "  "
                << UploadResultText(results[i], said[i]) << (fellBack[i] ? UPLOAD_PLAIN_SUFFIX : "")
                << '\n';
        }
    }
    return std::all_of(results.begin(), results.end(), [](int r) { return r == UPLOAD_OK; }) ? 0
                                                                                             : 1;
}

}  // namespace vantrel

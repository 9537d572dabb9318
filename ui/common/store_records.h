// What a scan and a job leave in the store, and how a device's history reads back: the same for
// the window and the console.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "discovery/device_table.h"
#include "store/store.h"
#include "ui/common/address_confirmation.h"
#include "ui/common/command_target.h"
#include "ui/common/list_comparison.h"
#include "ui/common/new_configuration.h"

namespace vantrel {

/// The line a record the store refused leads with, and the comparison with the last scan's.
inline constexpr const char* STORE_REFUSED_PREFIX = "Not remembered: ";
inline constexpr const char* NOT_COMPARED_PREFIX = "Not compared: ";
inline constexpr const char* NO_EARLIER_SCAN_TEXT =
    "No earlier scan of these networks is remembered.";

/// The devices of a scan as the store keeps them (texts as the list has them), each record and
/// then each other way it answered (a twin's address, another interface) under its key.
std::vector<SeenDevice> SeenDevices(const DeviceTable& devices);
std::vector<SeenDevice> SeenDevices(const std::vector<DeviceRecord>& records,
                                    std::span<const OtherSighting> others);
/// The networks searched, as a scan record names them: each usable interface address's network
/// ("10.77.2.0/24"), and the unicast targets as blocks and ranges ("10.88.0.0/16").
std::vector<std::string> ScanInterfaceTexts();
std::vector<std::string> ScanTargetTexts(const std::vector<std::uint32_t>& targetsNet);
/// A remembered scan as an earlier list, for the same comparison as with a file.
std::vector<EarlierDevice> EarlierDevicesOf(const std::vector<SeenDevice>& seen);
/// "Compared with the scan of 2027-01-05 02:41 by root@vm: 6 devices." (the scan's number too
/// with `withId`), what a comparison with the store says first.
std::string ComparedWithText(const PastScan& scan, bool withId = false);

/// A job on `target` that started at `startedMs` and ends now; program, user and host are the
/// recorder's to fill in.
JobRecord JobOn(const char* command, const CommandTarget& target, std::int64_t startedMs);
CommandTarget AddressTarget(std::uint32_t addressNet);
void SetJobConfiguration(const NewConfiguration& configuration, JobRecord* job);
/// The firmware's name (without its folder), size and SHA-256.
void SetJobFirmware(const std::string& path, JobRecord* job);
/// The same with the digest already read (`size` -1 when unknown).
void SetJobFirmware(const std::string& path, const std::string& sha256, std::int64_t size,
                    JobRecord* job);
/// A set-address's result: a change the closing scan did not see is a failure.
void SetAddressJobResult(AddressResult result, const NewConfiguration& configuration,
                         JobRecord* job);
/// An upload's result code, with what the device said when its server refused the transfer;
/// a negative code is a transfer that never started.
void SetUploadJobResult(int code, JobRecord* job, const std::string& deviceSaid = "");

/// "2026-12-17 21:55:03", local time, as tables show it.
std::string TableTime(std::int64_t ms);
/// "2026-12-17T21:55:03+01:00": local time with its offset.
std::string IsoLocalTime(std::int64_t ms);

inline constexpr std::array<const char*, 4> HISTORY_HEADINGS = {"Time", "Event", "Detail",
                                                                "Result"};

/// One line of a device's timeline: a stretch as it began, a job, the last sighting.
struct HistoryEvent {
    std::int64_t timeMs = 0;
    /// "first seen", "changed", "seen again", "also answered" (the same MAC from another
    /// address or interface at the same time: a twin), "job", "last seen"
    std::string event;
    std::string detail, result;
    const DeviceSpan* span = nullptr;  // into the history the timeline was made of
    const JobRecord* job = nullptr;
    std::string mac;  // the device's; empty for one without MAC
};
/// The history as one timeline per device (by MAC, or address without one), each by time, the
/// devices by their first event; changes are a device's own. It points into `history`, which
/// must outlive it.
std::vector<HistoryEvent> HistoryTimeline(const DeviceHistory& history);
/// The timeline as a table: HISTORY_HEADINGS, then a row per
/// event, a job's result with its message and duration. Texts as stored: the caller shows them
/// safe.
std::vector<std::vector<std::string>> HistoryCells(const std::vector<HistoryEvent>& events);

}  // namespace vantrel

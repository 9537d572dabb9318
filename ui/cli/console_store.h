// The console's memory: each scan and job recorded, and the journal, inventory and history read
// back, the store a guest that never holds a job back.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "discovery/device_table.h"
#include "store/store.h"
#include "ui/cli/console_status.h"
#include "ui/common/list_comparison.h"
#include "ui/common/store_records.h"

namespace vantrel {

/// The store every command of this run uses: `path` (--store) or else DefaultStorePath(); `off`
/// (--no-store) records and reads nothing. Set once, before the command runs.
void ChooseConsoleStore(const std::string& path, bool off);
/// The store's path as chosen; empty with --no-store.
std::string ConsoleStorePath();

/// Records a finished scan; one "Not remembered: ..." line on `err` when it can't.
void RecordConsoleScan(std::int64_t startedMs, int seconds,
                       const std::vector<std::uint32_t>& targetsNet, const DeviceTable& devices,
                       std::ostream& err);
/// The store jobs are recorded in, opened once; nullptr (with its one line on `err`) when none.
Store* ConsoleRecordingStore(std::ostream& err);
/// The site the records name (SetConsoleRecorder); empty at a laptop.
std::string ConsoleRecordingSite();
/// Fills in the time, program, user and host and records; one line on `err` when it can't.
void RecordConsoleJob(JobRecord job, std::ostream& err);

/// scan --compare last: the devices of the last recorded scan of these networks (with `scanId`
/// above 0, of that scan), after a line on `err` that names it; empty, with a line on `err`,
/// when none is remembered.
std::vector<EarlierDevice> LastScanDevices(const std::vector<std::uint32_t>& targetsNet,
                                           std::int64_t scanId, std::ostream& err);

struct CommandTarget;
struct NewConfiguration;
struct PlanRow;
struct ConsoleUploadOptions;
struct AddressRunOptions;

/// The console's jobs as RunConsoleReboot, RunConsoleSetAddress, RunConsoleAddressPlan (each row
/// a job), RunConsoleUpload and RunConsoleMultiUpload (each device a job) run them, each then
/// recorded with its result and the message shown. A single job's outcome is returned as it
/// was recorded.
JobOutcome RecordedReboot(const CommandTarget& target, std::ostream& err);
JobOutcome RecordedSetAddress(const CommandTarget& target, const NewConfiguration& configuration,
                              const AddressRunOptions& options, std::ostream& err);
int RecordedAddressPlan(const std::vector<PlanRow>& rows, const AddressRunOptions& options,
                        std::ostream& out, std::ostream& err);
JobOutcome RecordedUpload(const ConsoleUploadOptions& options, std::ostream& err);
int RecordedMultiUpload(const ConsoleUploadOptions& options,
                        const std::vector<std::uint32_t>& addressesNet, std::ostream& out,
                        std::ostream& err);

/// Records made from now on name `program` and `site` (the agent's), instead of vantrel-cli and
/// no site.
void SetConsoleRecorder(const std::string& program, const std::string& site);

/// The readers' --site: journal, inventory and history then show that site's records only. Why
/// it can't be (not a shared store, not a site's name), or empty. After ChooseConsoleStore.
std::string ChooseConsoleSite(const std::string& site);

/// journal: scans and jobs since `sinceMs`, oldest first. 0, or 1 when no store can be read.
int RunConsoleJournal(std::int64_t sinceMs, OutputFormat format, std::ostream& out,
                      std::ostream& err);
/// inventory: every device ever seen.
int RunConsoleInventory(OutputFormat format, std::ostream& out, std::ostream& err);
/// history: one device's timeline, by MAC or by an address it had; 1 when the store knows
/// nothing of it.
int RunConsoleHistory(const std::string& macOrAddress, bool byMac, OutputFormat format,
                      std::ostream& out, std::ostream& err);

/// store prune: forgets the scans, ended sightings and jobs before `beforeMs`. 0, or 1 when the
/// store can't be opened or refuses (a shared store's: only its owner may).
int RunConsoleStorePrune(std::int64_t beforeMs, std::ostream& err);

/// The readers' rows (the first the headings) as a table or as CSV, cells shown as the list
/// shows them; a time as the table shows it, or in CSV as IsoLocalTime.
void PrintRecordCells(std::vector<std::vector<std::string>> cells, OutputFormat format,
                      std::ostream& out);
std::string RecordTime(std::int64_t ms, OutputFormat format);

/// A date for --since: YYYY-MM-DD, or with THH:MM[:SS] (a space instead of the T too), local
/// time unless an offset follows (Z, +HH:MM, -HHMM), as the journal's own times carry. False
/// when it is none, or no day of the calendar (2027-02-31).
bool ParseSinceDate(const std::string& text, std::int64_t* ms);

}  // namespace vantrel

// The devices of a list exported earlier, and what changed since: new, changed, missing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "discovery/device_table.h"

namespace vantrel {

/// One device of an earlier list, its texts as the list held them; the MAC as MacText writes it.
struct EarlierDevice {
    std::string name, type, localIp, mac, ip;
    /// Whether the list had the name and type columns: a column a list lacks is no change.
    bool hasName = true, hasType = true;
};

/// The largest earlier list read: the tool's own CSV export of a full scan (DeviceTable's
/// 100,000 devices, each name and type up to 256 characters) fits.
constexpr std::size_t MAX_EARLIER_LIST_BYTES = 128 * 1024 * 1024;

/// Reads a device list as the window's Export and the console's --csv, --json and --stream write
/// it (CSV under the list's headings, a JSON array, or JSON lines; headings and keys in any order
/// and case, the MAC and the device IP required). Rows marked missing by an earlier comparison
/// are left out: those devices did not answer then either. False, with a sentence naming the
/// line or entry at fault in `*error` and nothing in `*out`, when the text is no such list.
bool ReadEarlierList(std::string_view text, std::vector<EarlierDevice>* out, std::string* error);

enum class DeviceChange { Same, New, Changed, Missing };

/// "same", "new", "changed" or "missing".
const char* DeviceChangeText(DeviceChange change);

struct DeviceComparison {
    /// Per table record, in table order.
    std::vector<DeviceChange> changes;
    /// Per table record: what changed, "was 10.0.0.5", "name was X", "type was Y" joined by "; ";
    /// empty unless changed.
    std::vector<std::string> what;
    /// The earlier devices no record matches, in the earlier list's order.
    std::vector<EarlierDevice> missing;
};

/// Matches the table's records to the earlier devices by MAC (by IP for a device without one;
/// of a MAC listed at several addresses, a twin's, the entry at the record's address) and
/// compares the IP address, the name and the type.
DeviceComparison CompareWithEarlier(const DeviceTable& table,
                                    std::span<const EarlierDevice> earlier);

/// The same comparison one device at a time, as devices arrive.
class EarlierMatcher {
  public:
    /// `earlier` must outlive the matcher.
    explicit EarlierMatcher(std::span<const EarlierDevice> earlier);
    /// The device's change; what changed in `*what` (empty unless changed). Each device is
    /// compared once: it is no longer missing afterwards.
    DeviceChange Compare(const DeviceRecord& record, std::string* what);
    /// The earlier devices not compared yet, in the earlier list's order.
    std::vector<EarlierDevice> Missing() const;

  private:
    std::span<const EarlierDevice> m_earlier;
    /// Each device's entries, in the list's order: a twin (one MAC at two addresses) has two.
    std::unordered_map<std::string, std::vector<std::size_t>> m_byKey;
    std::vector<bool> m_matched;
};

}  // namespace vantrel

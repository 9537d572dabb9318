// What the drivers share: how a scan's networks are named, so that both engines find "the last
// scan of the same networks" by the same rule.
#pragma once

#include <span>
#include <string>

namespace vantrel {

/// The texts sorted, each once, separated by one space.
std::string JoinedSorted(std::span<const std::string> texts);

/// What names the networks of a scan, the same for the same lists in any order.
std::string ScanScope(std::span<const std::string> interfaces,
                      std::span<const std::string> targets);

}  // namespace vantrel

// Start and clean-up of the socket library: nothing to do on Linux, a seam for the failure path.
#pragma once

namespace vantrel {

/// 0 on success, -1 when the socket library can't start.
int StartSocketLibrary();
void CleanupSocketLibrary();

/// Test seam: makes the next starts fail.
void FailSocketLibraryStartForTesting(bool fail);

}  // namespace vantrel

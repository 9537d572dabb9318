// Windows build: the local IPv4 address table from IP Helper's GetIpAddrTable.
#include "platform/local_addresses.h"

#include <iphlpapi.h>
#include <netioapi.h>
#include <winsock2.h>

#include <vector>

namespace vantrel {
namespace {

int ReadFromIpHelper(std::vector<LocalAddressRow>* rows) {
    // The table can grow between the call that sizes it and the one that fills it.
    std::vector<unsigned char> buffer;
    ULONG size = 0;
    DWORD status = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size > 0 ? size : sizeof(MIB_IPADDRTABLE));
        size = static_cast<ULONG>(buffer.size());
        status = GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data()), &size, FALSE);
    }
    if (status != NO_ERROR) return -1;
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPADDRROW& entry = table->table[i];
        LocalAddressRow row;
        row.addressNet = entry.dwAddr;
        row.maskNet = entry.dwMask;
        row.ifIndex = entry.dwIndex;
        char name[IF_MAX_STRING_SIZE + 1] = {};
        row.ifName = if_indextoname(entry.dwIndex, name) != nullptr ? name : "";
        // Windows marks the first address of a subnet on an interface primary.
        row.primary = (entry.wType & MIB_IPADDR_PRIMARY) != 0;
        rows->push_back(std::move(row));
    }
    return 0;
}

}  // namespace

int ReadSystemLocalAddressTable(std::vector<LocalAddressRow>* rows) {
    rows->clear();
    if (ReadFromIpHelper(rows) != 0) {
        rows->clear();
        return -1;
    }
    return 0;
}

}  // namespace vantrel

/*
 * Finds which processes own the sockets that a loopback connection to a port would reach, and
 * judges whether they belong to a given job or process. loopback_listener_owners filters the
 * system's IPv4 and IPv6 listener tables down to process ids, and listener_in_job then tests these
 * one by one. The tables are snapshots, so the answer holds for the moment of the call.
 */
#include "platform/windows/listener_owner.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/windows/os_error.hpp"

namespace malvek::platform::win {
namespace {

// One of the two tables (IPv4 or IPv6) of listening sockets with their owning processes.
Result<std::vector<char>> listener_table(ULONG family) {
    std::vector<char> table;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {  // the table may grow between the two calls
        // The first call passes no buffer and only learns the size needed; a later one fills the
        // table. Each call that finds the buffer too small updates the size for the next attempt.
        const DWORD status =
            GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (status == NO_ERROR) return table;
        if (status != ERROR_INSUFFICIENT_BUFFER) return win32_failure("GetExtendedTcpTable", status);
        table.resize(size);
    }
    return fail("GetExtendedTcpTable: the table kept growing");
}

// The owning processes of the sockets in both tables that a connection to 127.0.0.1:`port` reaches.
Result<std::vector<DWORD>> loopback_listener_owners(std::uint16_t port) {
    // A process with several matching sockets appears more than once, which does not change the
    // verdict.
    std::vector<DWORD> owners;
    // The tables hold the port in network byte order in the low 16 bits, so 8080 (0x1F90) is
    // compared as 0x901F. The upper bits of a row's field may hold garbage and are masked off.
    const DWORD port_field = htons(port);
    auto v4 = listener_table(AF_INET);
    if (!v4) return std::unexpected(v4.error());
    const auto* rows4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; i < rows4->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows4->table[i];
        const bool reaches = row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY);
        if (reaches && (row.dwLocalPort & 0xffff) == port_field) owners.push_back(row.dwOwningPid);
    }
    // A dual-stack socket on every IPv6 address takes IPv4 connections too.
    if (auto v6 = listener_table(AF_INET6)) {
        const auto* rows6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
        static const UCHAR any[16] = {};
        for (DWORD i = 0; i < rows6->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = rows6->table[i];
            if (std::memcmp(row.ucLocalAddr, any, sizeof any) == 0 && (row.dwLocalPort & 0xffff) == port_field)
                owners.push_back(row.dwOwningPid);
        }
    }
    return owners;
}

bool in_job(HANDLE job, DWORD pid) {
    // A process that cannot be opened, perhaps because it has already ended, counts as outside the
    // job.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    BOOL member = FALSE;
    const bool asked = IsProcessInJob(process, job, &member);
    CloseHandle(process);
    return asked && member;
}

}  // namespace

Result<ListenerOwner> listener_in_job(HANDLE job, DWORD server_pid, std::uint16_t port) {
    auto owners = loopback_listener_owners(port);
    if (!owners) return std::unexpected(owners.error());
    if (owners->empty()) return fail(ErrorKind::not_found, "nothing listens on port " + std::to_string(port));
    bool unknown = false;
    for (DWORD pid : *owners) {
        // The loop goes on, because a foreign owner outweighs an unknown one: 0 followed by a
        // foreign process still gives other.
        if (pid == 0) {
            unknown = true;
            continue;
        }
        // Without a job only the server process itself matches, not its children. IsProcessInJob
        // must not get a null job, as it would then ask about any job at all.
        const bool ours = job ? in_job(job, pid) : pid == server_pid;
        if (!ours) return ListenerOwner::other;
    }
    return unknown ? ListenerOwner::unknown : ListenerOwner::server;
}

}  // namespace malvek::platform::win

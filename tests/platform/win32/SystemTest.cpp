// The Windows adapters against the real system calls: sockets on the loopback address, the
// adapter list, certificates in a store of the test's own, a mutex held by another process, and
// change notifications in a temporary folder.
#include "platform/DirectoryWatch.h"
#include "platform/FileLock.h"
#include "platform/HostIdentity.h"
#include "platform/NetworkInterfaces.h"
#include "platform/Socket.h"
#include "platform/win32/CertificateStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = platform::DirectoryChange::Kind;

namespace {

// Subject C=DE, O="Muster, Söhne", CN=mail.example.org + serialNumber=4711 (the two values of
// the last part sorted as encoded); valid until 2036-12-06 18:09:08 UTC.
const char kCertificatePem[] = R"(-----BEGIN CERTIFICATE-----
MIIB3jCCAYSgAwIBAgIBBzAKBggqhkjOPQQDAjBOMQswCQYDVQQGEwJERTEXMBUG
A1UECgwOTXVzdGVyLCBTw7ZobmUxJjALBgNVBAUTBDQ3MTEwFwYDVQQDDBBtYWls
LmV4YW1wbGUub3JnMB4XDTI2MTIwOTE4MDkwOFoXDTM2MTIwNjE4MDkwOFowTjEL
MAkGA1UEBhMCREUxFzAVBgNVBAoMDk11c3RlciwgU8O2aG5lMSYwCwYDVQQFEwQ0
NzExMBcGA1UEAwwQbWFpbC5leGFtcGxlLm9yZzBZMBMGByqGSM49AgEGCCqGSM49
AwEHA0IABKyxLxvG6saThC/OE+T3nSt9IPF2vAwcWH+ggzJWFwkpZ5CjeiSo3asJ
+Ab7zt4N8PYTNnhRD+Jm+iK/vpuCNw2jUzBRMB0GA1UdDgQWBBQ+gHzGmrU3QQXR
fDJsSjcoX8nW3zAfBgNVHSMEGDAWgBQ+gHzGmrU3QQXRfDJsSjcoX8nW3zAPBgNV
HRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIQD5ZZgX8ipMrPO5FUu4wazk
8MIfVh7bDhKdRE+CzUe3QQIgGIofm8j3Y7ATdQNbhXPOTzbawrFKMCa8agfaadlR
wrI=
-----END CERTIFICATE-----
)";
// The system's simple-name form quotes a value that holds the separator.
const char kSubject[] = "DE, \"Muster, S\xC3\xB6hne\", 4711 + mail.example.org";
constexpr std::int64_t kNotAfter = 2112199748;

struct TempDir {
    fs::path path =
        fs::temp_directory_path() /
        ("korvane-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count));
    static inline int count = 0;
    TempDir() { fs::create_directories(path); }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::vector<std::string> Subjects(platform::CertificateStore& store) {
    std::vector<std::string> subjects;
    EXPECT_TRUE(store.Open());
    for (std::string subject; store.Next(subject);) {
        subjects.push_back(subject);
        EXPECT_EQ(store.ExpiryOfLast(), kNotAfter);
    }
    EXPECT_TRUE(store.Close());
    return subjects;
}

} // namespace

TEST(Win32Socket, DatagramOnLoopbackArrivesIsCutToSizeAndSilenceTimesOut) {
    platform::SocketHandle receiver, sender;
    ASSERT_EQ(platform::OpenSocket(platform::SocketType::Datagram, receiver), 0);
    ASSERT_EQ(platform::OpenSocket(platform::SocketType::Datagram, sender), 0);
    ASSERT_EQ(platform::BindSocket(receiver, platform::kLoopbackAddress, 0), 0);
    std::uint16_t port = 0;
    ASSERT_EQ(platform::LocalPort(receiver, port), 0);
    ASSERT_NE(port, 0);

    std::size_t received = 0;
    char buffer[16] = {};
    const auto send = [&](std::string_view text, int flags = 0) {
        std::size_t sent = 0;
        const int error = platform::SendDatagram(sender, text.data(), text.size(),
                                                 platform::kLoopbackAddress, port, flags, sent);
        return error != 0 ? error : sent == text.size() ? 0 : -1;
    };
    ASSERT_EQ(send("<11>hallo"), 0);
    ASSERT_EQ(platform::ReceiveDatagram(receiver, buffer, sizeof buffer, 2000, received), 0);
    EXPECT_EQ(std::string(buffer, received), "<11>hallo");
    ASSERT_EQ(send("0123456789"), 0);
    EXPECT_EQ(platform::ReceiveDatagram(receiver, buffer, 4, 2000, received), 0) << "cut to size";
    EXPECT_EQ(std::string(buffer, received), "0123");
    EXPECT_EQ(platform::ReceiveDatagram(receiver, buffer, sizeof buffer, 50, received), 10060);
    EXPECT_EQ(send("x", 2), 10045) << "a flag the interface does not know";
    EXPECT_EQ(platform::CloseSocket(sender), 0);
    EXPECT_EQ(platform::CloseSocket(receiver), 0);
}

TEST(Win32Socket, ParsesTheClassicFormsIncludingTheBroadcastAddress) {
    std::uint32_t address = 0;
    for (const char* broadcast :
         {"255.255.255.255", "0xffffffff", "4294967295", "0377.255.65535"}) {
        address = 0;
        EXPECT_TRUE(platform::ParseIpv4(broadcast, address)) << broadcast;
        EXPECT_EQ(address, platform::kBroadcastAddress) << broadcast;
    }
    EXPECT_TRUE(platform::ParseIpv4("127.1", address));
    EXPECT_EQ(address, platform::kLoopbackAddress);
    for (const char* bad : {"", "1.2.3.256", "1.2.3.4.5", "08", "1..2", " 1.2.3.4", "4294967296"})
        EXPECT_FALSE(platform::ParseIpv4(bad, address)) << bad;
    EXPECT_TRUE(platform::ResolveIpv4("localhost", address));
    EXPECT_EQ(address, platform::kLoopbackAddress);
}

TEST(Win32Network, AdapterListAndHostIdentityGiveDottedAddresses) {
    const platform::LocalAddresses local = platform::QueryLocalAddresses();
    ASSERT_EQ(local.outcome, platform::AddressQueryOutcome::Success);
    ASSERT_FALSE(local.addresses.empty());
    std::uint32_t address = 0;
    for (const std::string& dotted : local.addresses)
        EXPECT_TRUE(platform::ParseIpv4(dotted.c_str(), address)) << dotted;

    const platform::HostIdentity host = platform::QueryHostIdentity();
    EXPECT_NE(host.name, "unknown");
    EXPECT_TRUE(platform::ParseIpv4(host.address.c_str(), address)) << host.address;
}

TEST(Win32Certificates, StoreOfTheTestAndFolderGiveTheSimpleNameAndExpiry) {
    HCERTSTORE memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(memory, nullptr);
    DWORD size = 0;
    ASSERT_TRUE(CryptStringToBinaryA(kCertificatePem, 0, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                     nullptr, nullptr));
    std::vector<BYTE> der(size);
    ASSERT_TRUE(CryptStringToBinaryA(kCertificatePem, 0, CRYPT_STRING_BASE64HEADER, der.data(),
                                     &size, nullptr, nullptr));
    for (int copy = 0; copy < 2; ++copy) // the same certificate twice is listed twice
        ASSERT_TRUE(CertAddEncodedCertificateToStore(memory, X509_ASN_ENCODING, der.data(), size,
                                                     CERT_STORE_ADD_ALWAYS, nullptr));
    auto store = platform::win32::MakeCryptoCertificateStore(
        [memory] { return CertDuplicateStore(memory); });
    EXPECT_EQ(Subjects(*store), std::vector<std::string>(2, kSubject));
    std::string subject;
    EXPECT_FALSE(store->Next(subject)) << "closed";
    CertCloseStore(memory, 0);

    // A folder: a PEM bundle with a key block between two certificates, a DER file, and files
    // that hold nothing readable.
    TempDir dir;
    std::ofstream(dir.path / "a.pem", std::ios::binary)
        << kCertificatePem << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"
        << kCertificatePem;
    std::ofstream(dir.path / "b.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), size);
    std::ofstream(dir.path / "c.txt") << "kein Zertifikat";
    fs::create_directory(dir.path / "d");
    SetEnvironmentVariableW(L"KORVANE_CERT_DIR", dir.path.wstring().c_str());
    auto system = platform::MakeSystemCertificateStore();
    SetEnvironmentVariableW(L"KORVANE_CERT_DIR", nullptr);
    EXPECT_EQ(Subjects(*system), std::vector<std::string>(3, kSubject));
    EXPECT_FALSE(platform::MakeFolderCertificateStore((dir.path / "none").string())->Open());
}

TEST(Win32Certificates, MachineStoreOpensReadOnlyAndCloses) {
    auto store = platform::MakeSystemCertificateStore();
    if (!store->Open()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND && UnderWine())
            GTEST_SKIP() << "the local machine's MY store does not exist here (CertOpenStore with "
                            "open-existing: error 2); wine's fresh prefixes have none";
        FAIL() << "CertOpenStore error " << error;
    }
    for (std::string subject; store->Next(subject);)
        EXPECT_EQ(subject.find('\n'), std::string::npos);
    EXPECT_TRUE(store->Close());
}

// Run only as the second process of the test below, which names the lock and two events.
TEST(Win32FileLockChild, DISABLED_HoldsTheMutexAndEndsWithoutReleasingIt) {
    char lockDir[MAX_PATH] = {}, prefix[64] = {};
    ASSERT_GT(GetEnvironmentVariableA("KORVANE_TEST_LOCKS", lockDir, MAX_PATH), 0u);
    ASSERT_GT(GetEnvironmentVariableA("KORVANE_TEST_EVENTS", prefix, sizeof prefix), 0u);
    platform::FileLock lock(lockDir);
    ASSERT_TRUE(lock.Acquire("reply", 0ms));
    const std::string events = prefix;
    SetEvent(OpenEventA(EVENT_MODIFY_STATE, FALSE, (events + "ready").c_str()));
    WaitForSingleObject(OpenEventA(SYNCHRONIZE, FALSE, (events + "go").c_str()), 10000);
    ExitProcess(0); // the mutex is left abandoned
}

TEST(Win32FileLock, MutexOfAnotherProcessIsWaitedForAndAnAbandonedOneIsTaken) {
    TempDir dir;
    const std::string locks = dir.path.string();
    const std::string events = "Local\\korvane-test-" + std::to_string(GetCurrentProcessId());
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, (events + "ready").c_str());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, (events + "go").c_str());
    SetEnvironmentVariableA("KORVANE_TEST_LOCKS", locks.c_str());
    SetEnvironmentVariableA("KORVANE_TEST_EVENTS", events.c_str());
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command =
        L"\"" + std::wstring(self) +
        L"\" --gtest_also_run_disabled_tests --gtest_filter=Win32FileLockChild.*";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child));
    ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);

    platform::FileLock lock(locks);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.Acquire("reply", 200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(lock.LastError(), ETIMEDOUT);
    EXPECT_TRUE(platform::FileLock(locks).Acquire("other", 0ms)) << "another name is free";

    SetEvent(go);
    EXPECT_TRUE(lock.Acquire("reply", 5000ms)) << lock.LastError();
    platform::FileLock second(locks);
    EXPECT_FALSE(second.Acquire("reply", 50ms)) << "excluded within the process as well";
    lock.Release();
    EXPECT_TRUE(second.Acquire("reply", 0ms));
    WaitForSingleObject(child.hProcess, 10000);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(ready);
    CloseHandle(go);
}

TEST(Win32DirectoryLock, ExclusiveShutsOutSharedWhichCoexist) {
    TempDir dir;
    platform::DirectoryLock writer, reader, other;
    ASSERT_TRUE(writer.Acquire(dir.path.string(), platform::DirectoryLock::Mode::Exclusive, 0ms));
    EXPECT_FALSE(reader.Acquire(dir.path.string(), platform::DirectoryLock::Mode::Shared, 50ms));
    EXPECT_TRUE(reader.TimedOut());
    writer.Release();
    EXPECT_TRUE(reader.Acquire(dir.path.string(), platform::DirectoryLock::Mode::Shared, 0ms));
    EXPECT_TRUE(other.Acquire(dir.path.string(), platform::DirectoryLock::Mode::Shared, 0ms));
    EXPECT_FALSE(writer.Acquire((dir.path / "none").string(),
                                platform::DirectoryLock::Mode::Exclusive, 0ms));
    EXPECT_FALSE(writer.TimedOut());
}

// A temporary folder with a subfolder "sub", watched for names and writes with its tree.
class Win32DirectoryWatch : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir.path / "sub");
        ASSERT_EQ(watch->OpenDirectory(dir.path.string()), 0);
        ASSERT_EQ(watch->CreateNotifier(), 0);
        EXPECT_EQ(watch->AddWatch(0x200, true), ERROR_INVALID_PARAMETER) << "no kind it knows";
        ASSERT_EQ(watch->AddWatch(platform::kChangeFileName | platform::kChangeDirName |
                                      platform::kChangeLastWrite,
                                  true),
                  0);
    }

    // Changes seen but not yet looked for are kept: one call may bring several.
    bool WaitFor(Kind kind, const std::string& name, bool isDirectory = false) {
        for (int i = 0; i < 200; ++i, Sleep(10)) {
            watch->TakeChanges(seen);
            for (auto it = seen.begin(); it != seen.end(); ++it) {
                if (it->kind == kind && it->name == name && it->isDirectory == isDirectory) {
                    seen.erase(it);
                    return true;
                }
            }
        }
        return false;
    }

    TempDir dir;
    std::unique_ptr<platform::DirectoryWatch> watch = platform::CreateDirectoryWatch();
    std::vector<platform::DirectoryChange> seen;
};

TEST_F(Win32DirectoryWatch, ReportsAddedWrittenRenamedAndRemovedEntries) {
    const fs::path file = dir.path / "neu.txt";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WaitFor(Kind::Added, "neu.txt"));
    DWORD written = 0;
    WriteFile(handle, "abc", 3, &written, nullptr);
    CloseHandle(handle);
    EXPECT_TRUE(WaitFor(Kind::Written, "neu.txt"));
    fs::rename(file, dir.path / "alt.txt");
    // A removal cannot tell what went, so it counts as a folder's.
    EXPECT_TRUE(WaitFor(Kind::Removed, "neu.txt", true));
    EXPECT_TRUE(WaitFor(Kind::Added, "alt.txt"));
    fs::create_directory(dir.path / "neu");
    EXPECT_TRUE(WaitFor(Kind::Added, "neu", true));
    fs::remove(dir.path / "alt.txt");
    EXPECT_TRUE(WaitFor(Kind::Removed, "alt.txt", true));

    EXPECT_EQ(watch->CloseNotifier(), 0);
    EXPECT_EQ(watch->CloseDirectory(), 0);
    EXPECT_FALSE(watch->TakeChanges(seen)) << "nothing armed";
}

TEST_F(Win32DirectoryWatch, AnEntryOfASubfolderIsOther) {
    std::ofstream(dir.path / "sub" / "x.txt") << "x";
    if (!WaitFor(Kind::Other, "")) {
        if (UnderWine())
            GTEST_SKIP() << "wine's ReadDirectoryChangesW with bWatchSubtree TRUE reports nothing "
                            "of a subfolder (a synchronous request stays pending)";
        FAIL() << "no change reported for sub\\x.txt";
    }
}

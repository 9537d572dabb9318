// The simulator's own safety: where it stores what devices receive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lab_test.h"
#include "netns_lab.h"

namespace vantrel::test {
namespace {

// Runs the device simulator and the CLI's upload in two linked network namespaces, with the first
// device's folder in the store replaced by a symbolic link. The upload to that device must fail
// and leave the link's target empty, while one to the second device must land in its folder under
// the store.
class DevsimStore : public LabTest {};

TEST_F(DevsimStore, ADeviceFolderThatIsALinkTakesNoUpload) {
    const std::string host = m_lab->AddNamespace("host");
    const std::string lan = m_lab->AddNamespace("lan");
    m_lab->Link(host, "lan0", lan, "eth0");
    m_lab->Address(host, "lan0", "10.77.0.1/24");
    const std::string devices = m_lab->WriteFile("devices.json", R"({"devices": [
        {"ip": "10.77.0.10"}, {"ip": "10.77.0.11"}]})");
    const std::filesystem::path store =
        std::filesystem::path(m_lab->WriteFile("fw.bin", "firmware")).parent_path() / "store";
    const std::filesystem::path elsewhere = store.parent_path() / "elsewhere";
    std::filesystem::create_directories(store);
    std::filesystem::create_directories(elsewhere);
    // The link bears the device's address, the folder name an upload to it uses, as the last check
    // shows for the other device.
    std::filesystem::create_directory_symlink(elsewhere, store / "10.77.0.10");
    const pid_t simulator =
        m_lab->Spawn(lan,
                     {VANTREL_DEVSIM_PATH, "--config", devices, "--assign-addresses", "--interface",
                      "eth0", "--tftp-dir", store.string()},
                     "ready");
    const std::string file = (store.parent_path() / "fw.bin").string();

    std::string out, err;
    EXPECT_EQ(
        m_lab->RunIn(host, {VANTREL_CLI_PATH, "upload", "--ip", "10.77.0.10", file}, &out, &err), 1)
        << err;
    // The exit code alone would not show that nothing was written through the link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_NE(m_lab->LogOf(simulator).find("not a folder of its own"), std::string::npos)
        << m_lab->LogOf(simulator);
    // A device folder of its own still takes the file.
    EXPECT_EQ(
        m_lab->RunIn(host, {VANTREL_CLI_PATH, "upload", "--ip", "10.77.0.11", file}, &out, &err), 0)
        << err;
    // The test never makes this folder, so the simulator must have.
    EXPECT_TRUE(std::filesystem::exists(store / "10.77.0.11" / "fw.bin"));
}

}  // namespace
}  // namespace vantrel::test

// orvane-caption where XDG_RUNTIME_DIR is writable by everyone (a misconfigured system, a
// container, a shared /tmp): a shared folder someone else made, one others may write to, or a
// link in its place is refused with a message, and nothing is written into it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "support/ChildProcess.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The user the tool runs as: a second user when the test runs as root (through setpriv), so that
// "someone else" can be root; the test's own user otherwise.
constexpr uid_t kSecondUser = 65534;

TEST(CaptionToolTest, RefusesASharedFolderItCannotTrust) {
    const bool asRoot = ::geteuid() == 0;
    if (asRoot && !testing::missingTool({"setpriv"}).empty()) {
        GTEST_SKIP() << testing::missingTool({"setpriv"});
    }
    const uid_t victim = asRoot ? kSecondUser : ::geteuid();
    struct Case {
        const char* name;
        bool needsRoot;
        // Makes the folder (or what stands in its place) as the other user would.
        std::function<void(const fs::path& folder, const fs::path& planted)> make;
        const char* said;
    };
    const Case cases[] = {
        {"another user's folder", true,
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
         },
         "not used, it belongs to user 0"},
        {"the user's folder, writable by everyone", false,
         [&](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms(0777), fs::perm_options::replace);
             ASSERT_EQ(::chown(folder.c_str(), victim, gid_t(-1)), 0);
         },
         "not used, others may write to it (mode 0777; it should be 0700)"},
        {"a link to a folder everyone may write", false,
         [](const fs::path& folder, const fs::path& planted) {
             fs::create_directory_symlink(planted, folder);
         },
         "not used, it is not a folder but a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !asRoot) {
            std::cout << "not tried here: " << c.name << " (only root can act as another user)\n";
            continue;
        }
        testing::TempDir runtime;
        fs::permissions(runtime.path(), fs::perms(01777), fs::perm_options::replace);
        const fs::path folder = fs::path(runtime.path()) / captions::kApplicationGroup;
        const fs::path planted = fs::path(runtime.path()) / "planted";
        fs::create_directory(planted);
        fs::permissions(planted, fs::perms(0777), fs::perm_options::replace);
        c.make(folder, planted);

        std::vector<std::string> argv{ORVANE_CAPTION_BINARY, "set", "my words"};
        if (asRoot) {
            argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(victim),
                                       "--regid=" + std::to_string(victim), "--clear-groups"});
        }
        const auto run = testing::runCommand(argv, std::chrono::seconds(30),
                                             {"XDG_RUNTIME_DIR=" + runtime.path(),
                                              "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
        EXPECT_EQ(run.exitStatus, std::optional<int>(1)) << run.output;
        EXPECT_NE(run.output.find("orvane-caption: " + folder.string() + ": " + c.said),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(fs::is_empty(planted));
        if (fs::is_directory(fs::symlink_status(folder))) {
            EXPECT_TRUE(fs::is_empty(folder));
        }
    }
}

}  // namespace
}  // namespace orvane

// The log's standard-error copy: one line per entry with its level, spelled out for a terminal
// and as the journal's priority prefix when standard error is systemd's journal.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/log/SystemLog.h"
#include "platform/util/FileDescriptor.h"
#include "support/TestEnvironment.h"

namespace orvane::log {
namespace {

// Standard error goes to a temporary file while this exists.
class CapturedStandardError {
  public:
    CapturedStandardError() {
        char pattern[] = "/tmp/orvane-stderr-XXXXXX";
        _fd.reset(::mkstemp(pattern));
        _path = pattern;
        std::fflush(stderr);
        _saved.reset(::dup(STDERR_FILENO));
        ::dup2(_fd.get(), STDERR_FILENO);
    }
    ~CapturedStandardError() {
        restore();
        ::unlink(_path.c_str());
    }
    void restore() {
        if (_saved) {
            ::dup2(_saved.get(), STDERR_FILENO);
            _saved.reset();
        }
    }
    // "device:inode" of the file, as systemd puts it in JOURNAL_STREAM.
    std::string deviceAndInode() const {
        struct stat status {};
        ::fstat(_fd.get(), &status);
        return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    }
    std::string text() const {
        std::ifstream in(_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    util::FileDescriptor _fd;
    util::FileDescriptor _saved;
    std::string _path;
};

TEST(SystemLogTest, EveryEntryIsOneLineOnStandardErrorWithItsLevel) {
    struct Case {
        const char* name;
        bool journal;
        std::string expected;
    };
    // Under the running program's name (orvane-camera, orvane-snapshot, this test).
    const std::string program = program_invocation_short_name;
    const Case cases[] = {
        {"terminal", false,
         program + ": info: Orvane Camera: started\n" + program +
             ": error: Orvane Camera: two lines become one\n"},
        {"journal", true, "<6>Orvane Camera: started\n<3>Orvane Camera: two lines become one\n"},
    };
    testing::EnvironmentVariable savedJournal("JOURNAL_STREAM");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture captured;
        {
            CapturedStandardError standardError;
            if (c.journal) {
                ::setenv("JOURNAL_STREAM", standardError.deviceAndInode().c_str(), 1);
            } else {
                ::unsetenv("JOURNAL_STREAM");
            }
            info("Orvane Camera: started");
            error("Orvane Camera: two lines\nbecome one");
            standardError.restore();
            EXPECT_EQ(standardError.text(), c.expected);
        }
        // The entries themselves are kept as written.
        EXPECT_EQ(captured.count(Level::Error, "Orvane Camera: two lines\nbecome one"), 1u);
    }
}

}  // namespace
}  // namespace orvane::log

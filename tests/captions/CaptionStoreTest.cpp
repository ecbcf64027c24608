/*
 * Drives a caption store through the files of its runtime folder and checks the snapshots it hands
 * out. A test writes or damages the caption and image files through the fixture, creates a store,
 * which reads once straight away, then calls reload() and compares. No test waits for the store to
 * notice a change by itself: disk and snapshot may differ until the next reload(). A good caption
 * file brings the caption, the previous line and the image up to date together, while a refused
 * one leaves the three as they were. Log lines count as behaviour too, so several tests capture
 * and count them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "OrvaneCameraExtension/captions/CaptionStore.h"
#include "captions/CaptionStoreFixture.h"
#include "platform/log/SystemLog.h"

namespace orvane {
namespace {

using namespace std::string_literals;
using testing::CaptionStoreFixture;

// Fills the payload's members by position, with the third fixed to false, so records in these
// tests differ in active flag, text and identifier alone. A nullopt identifier means absent, which
// is not the same as an empty string.
captions::CameraOverlayPayload record(bool active, std::string text,
                                      std::optional<std::string> id) {
    return captions::CameraOverlayPayload{active, std::move(text), false, std::move(id)};
}

// A valid caption file of exactly `bytes` bytes, its text all 'x'.
std::string captionFileOfSize(size_t bytes) {
    // The fixed parts take 41 and 2 bytes, so a file of 64 bytes carries 21 x's. `bytes` must be
    // at least 43: below that the unsigned subtraction wraps round and asks for a huge string.
    const std::string before = R"({"active":true,"isPartial":false,"text":")";
    const std::string after = R"("})";
    return before + std::string(bytes - before.size() - after.size(), 'x') + after;
}

TEST_F(CaptionStoreFixture, StaysEmptyWithoutContainerOrCaptionFile) {
    // Created while there is nothing to read, which must give a usable, empty store. The same
    // store then serves the later steps, so each one also shows that a failed reload puts nothing
    // in it.
    auto store = CaptionStore::create();
    auto expectEmpty = [&] {
        auto snapshot = store->snapshot();
        EXPECT_EQ(snapshot.caption, std::nullopt);
        EXPECT_EQ(snapshot.previous, "");
        EXPECT_EQ(snapshot.overlayImage, nullptr);
    };
    writeImage();  // an image alone is never looked at
    store->reload();
    expectEmpty();

    ::unsetenv("XDG_RUNTIME_DIR");
    // A good caption file exists from here on, so it is the missing variable, not a missing file,
    // that keeps the store empty.
    writeCaption(record(true, "Hello", "a"));
    store->reload();
    expectEmpty();
    ::setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    // A relative value gets the same result as no value at all.
    store->reload();
    expectEmpty();
}

TEST_F(CaptionStoreFixture, ReadsOnceAtCreationWithTheImage) {
    writeCaption(record(true, "Hello", "a"));
    writeImage(3, 2);
    // No reload() is called, so what the snapshot holds was read by create(). The snapshot is used
    // after the temporary pointer to the store is gone.
    auto snapshot = CaptionStore::create()->snapshot();
    EXPECT_EQ(snapshot.caption, record(true, "Hello", "a"));
    EXPECT_EQ(snapshot.previous, "");
    ASSERT_TRUE(snapshot.overlayImage);
    EXPECT_EQ(snapshot.overlayImage->width(), 3u);
}

// The previous line over sequences of caption files. Each step writes one file (or a document
// the reader refuses) and reloads; `previous` is what the store holds afterwards.
TEST_F(CaptionStoreFixture, PreviousLineFollowsUtteranceChanges) {
    struct Step {
        std::optional<captions::CameraOverlayPayload> caption;  // nullopt: a refused document
        std::string previous;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::string nfc = "caf\xC3\xA9";   // "café", precomposed é
    const std::string nfd = "cafe\xCC\x81";  // "café", e + combining acute
    // The previous line changes when the utterance changes and the replaced text is not empty;
    // then it becomes that text. Identifiers are compared as optionals: two absent ones match,
    // while absent differs from "a" and from "". In "empty replaced text keeps the older line", b
    // replaces "one", so the line is "one"; c then replaces the empty text of b, so "one" stays.
    // Whether the replaced record was active plays no part.
    const Case cases[] = {
        {"first record leaves it empty", {{record(true, "one", "a"), ""}}},
        {"same identifier, any text",
         {{record(true, "one", "a"), ""},
          {record(true, "one two", "a"), ""},
          {record(true, "", "a"), ""}}},
        {"new identifier takes the replaced text",
         {{record(true, "one", "a"), ""},
          {record(true, "two", "b"), "one"},
          {record(true, "three", "c"), "two"}}},
        {"replaced record inactive",
         {{record(false, "one", "a"), ""}, {record(true, "two", "b"), "one"}}},
        {"empty replaced text keeps the older line",
         {{record(true, "one", "a"), ""},
          {record(true, "", "b"), "one"},
          {record(true, "x", "c"), "one"}}},
        {"white space is not empty", {{record(true, " ", "a"), ""}, {record(true, "x", "b"), " "}}},
        {"present to absent",
         {{record(true, "one", "a"), ""}, {record(true, "two", std::nullopt), "one"}}},
        {"absent to present",
         {{record(true, "one", std::nullopt), ""}, {record(true, "two", "a"), "one"}}},
        {"absent to absent",
         {{record(true, "one", std::nullopt), ""}, {record(true, "two", std::nullopt), ""}}},
        {"empty identifier differs from absent",
         {{record(true, "one", ""), ""}, {record(true, "two", std::nullopt), "one"}}},
        {"canonically equivalent identifiers are one utterance",
         {{record(true, "one", nfc), ""},
          {record(true, "two", nfd), ""},
          {record(true, "three", nfc), ""}}},
        {"case differs", {{record(true, "one", "a"), ""}, {record(true, "two", "A"), "one"}}},
        {"equivalence does not stop at NUL",
         {{record(true, "one", nfc + "\0x"s), ""},
          {record(true, "two", nfd + "\0x"s), ""},
          {record(true, "three", nfd + "\0y"s), "two"}}},
        {"refused file changes nothing",
         {{record(true, "one", "a"), ""},
          {std::nullopt, ""},
          {record(true, "two", "a"), ""},
          {record(true, "x", "b"), "two"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left its last caption behind, and create() would read it. The first
        // step would then replace that record instead of filling an empty store.
        std::filesystem::remove(captionPath());
        auto store = CaptionStore::create();
        // Holds the last accepted record across steps. A refused step does not assign it, so the
        // comparison below then demands the older caption.
        std::optional<captions::CameraOverlayPayload> expectedCaption;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = c.steps[i];
            if (step.caption) {
                writeCaption(*step.caption);
                expectedCaption = step.caption;
            } else {
                // Well-formed JSON with two good members but no isPartial. The same document with
                // isPartial is accepted elsewhere in these tests, so the missing member is what
                // gets it refused.
                writeCaptionBytes(R"({"active":true,"text":"refused"})");
            }
            store->reload();
            auto snapshot = store->snapshot();
            EXPECT_EQ(snapshot.previous, step.previous);
            EXPECT_EQ(snapshot.caption, expectedCaption);
        }
    }
}

// Whatever ends a reload early leaves every field as it was, the image included, even when the
// image file has gone meanwhile.
TEST_F(CaptionStoreFixture, EarlyEndChangesNothing) {
    struct Case {
        const char* name;
        // Receives the fixture so that one table can damage the environment, the folder or the
        // file. An ASSERT inside such a function returns from that function, not from the test.
        std::function<void(CaptionStoreFixture&)> breakIt;
    };
    const Case cases[] = {
        {"no XDG_RUNTIME_DIR", [](auto&) { ::unsetenv("XDG_RUNTIME_DIR"); }},
        {"caption file removed", [](auto& f) { std::filesystem::remove(f.captionPath()); }},
        {"caption file is a folder",
         [](auto& f) {
             // The regular file has to go first, because a directory cannot be created over it.
             std::filesystem::remove(f.captionPath());
             std::filesystem::create_directory(f.captionPath());
         }},
        {"caption file is a FIFO",
         [](auto& f) {
             // Opening a FIFO for reading in blocking mode waits for a writer. None comes here, so
             // a store that did so would hang the test rather than fail it.
             std::filesystem::remove(f.captionPath());
             ASSERT_EQ(::mkfifo(f.captionPath().c_str(), 0600), 0);
         }},
        {"caption file invalid", [](auto& f) { f.writeCaptionBytes("{\"active\":true,"); }},
        {"caption file empty", [](auto& f) { f.writeCaptionBytes(""); }},
        {"wrong type",
         [](auto& f) { f.writeCaptionBytes(R"({"active":1,"text":"","isPartial":false})"); }},
        {"caption file over 1 MiB",
         [](auto& f) { f.writeCaptionBytes(captionFileOfSize((1u << 20) + 1)); }},
        {"caption file of 4 GiB, refused unread",
         [](auto& f) {
             f.writeCaptionBytes(captionFileOfSize(64));
             // Extends the 64-byte document with zeros up to 4294967296 bytes. That is 2 to the
             // power of 32, so a size cut to 32 bits would read as 0 and pass the limit. The cast
             // comes before the shift because the value does not fit a 32-bit int.
             std::filesystem::resize_file(f.captionPath(), uintmax_t(4) << 30);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetFolder();
        writeCaption(record(true, "one", "a"));
        auto store = CaptionStore::create();
        // A second utterance is needed to give the store a previous line. With caption "two", line
        // "one" and an image all set, losing one of them shows.
        writeCaption(record(true, "two", "b"));
        writeImage(5, 1);
        store->reload();
        const CaptionSnapshot before = store->snapshot();
        ASSERT_EQ(before.previous, "one");
        ASSERT_TRUE(before.overlayImage);

        c.breakIt(*this);
        // If the failed reload got as far as the image, it would find none and drop the one held.
        // Keeping it proves that the caption is settled before the image is touched.
        std::filesystem::remove(imagePath());
        store->reload();
        const CaptionSnapshot after = store->snapshot();
        EXPECT_EQ(after.caption, before.caption);
        EXPECT_EQ(after.previous, before.previous);
        EXPECT_EQ(after.overlayImage, before.overlayImage);  // the very same image

        // And the next good file is read in full: same utterance, so the line stays.
        restoreRuntimeDir();
        // The path may now be a directory or a FIFO, and remove_all() clears both. Writing into
        // the FIFO instead would block, since nobody reads it.
        std::filesystem::remove_all(captionPath());
        writeCaption(record(true, "two more", "b"));
        store->reload();
        EXPECT_EQ(store->snapshot().caption, record(true, "two more", "b"));
        EXPECT_EQ(store->snapshot().previous, "one");
        // The image file is still missing, and this time the reload succeeds, so the held image is
        // dropped.
        EXPECT_EQ(store->snapshot().overlayImage, nullptr);
    }
}

TEST_F(CaptionStoreFixture, CaptionFileOfExactly1MiBIsRead) {
    // The limit is inclusive: 1048576 bytes are read, and one byte more is refused in
    // EarlyEndChangesNothing. The text is 43 bytes shorter than the file, the length of the JSON
    // around it.
    writeCaptionBytes(captionFileOfSize(1u << 20));
    auto store = CaptionStore::create();
    ASSERT_TRUE(store->snapshot().caption);
    EXPECT_EQ(store->snapshot().caption->text.size(), (1u << 20) - 43);
}

TEST_F(CaptionStoreFixture, ImageFollowsEachSuccessfulReload) {
    writeCaption(record(true, "one", "a"));
    writeImage(4, 4);
    auto store = CaptionStore::create();
    ASSERT_TRUE(store->snapshot().overlayImage);

    std::filesystem::remove(imagePath());
    store->reload();
    EXPECT_EQ(store->snapshot().overlayImage, nullptr);
    EXPECT_EQ(store->snapshot().caption, record(true, "one", "a"));

    writeImage(2, 2);  // put back: nothing changes until the next reload
    EXPECT_EQ(store->snapshot().overlayImage, nullptr);
    store->reload();
    ASSERT_TRUE(store->snapshot().overlayImage);
    EXPECT_EQ(store->snapshot().overlayImage->width(), 2u);

    // A picture that cannot be decoded counts as no picture. It does not make the reload fail, so
    // the caption stays available.
    testing::writeFile(imagePath(), std::string("not a png"));
    store->reload();
    EXPECT_EQ(store->snapshot().overlayImage, nullptr);
    EXPECT_EQ(store->snapshot().caption, record(true, "one", "a"));
}

// A companion that updates its caption many times a second leaves its overlay in place: the
// picture is decoded again only when its file changed (another file, another size, another
// modification time), and one that cannot be decoded is said once, not on every reload.
TEST_F(CaptionStoreFixture, OverlayIsDecodedOnlyWhenItsFileChanges) {
    writeCaption(record(true, "caption 0", "a"));
    writeImage(4, 4);
    log::Capture logged;
    auto store = CaptionStore::create();
    ASSERT_TRUE(store->snapshot().overlayImage);
    const uint64_t firstDecodes = store->imageDecodeCount();
    EXPECT_EQ(firstDecodes, 1u);

    struct Step {
        const char* name;
        std::function<void(CaptionStoreFixture&)> change;
        uint64_t decodes;  // how many more decodes the change costs
        size_t width;      // of the image then shown; 0 for none
    };
    // Writes the new picture beside the old one and renames it into place, so the path leads to a
    // different file. Staying in the same folder keeps the rename on one file system, where it
    // replaces the target in one step.
    const auto replaceWith = [](uint32_t width) {
        return [width](CaptionStoreFixture& t) {
            const auto temporary = t.folder() / "replacement.png";
            testing::writeFile(temporary, testing::blackBitmapPng(width, width));
            std::filesystem::rename(temporary, t.imagePath());
        };
    };
    // The steps build on one another: each starts from the files and the decode count the one
    // before left. From the 1 decode at creation the total goes 1, 2, 3, 4, 4, 5, 6. A failed
    // decode counts as well, while a removed file costs none.
    const Step steps[] = {
        {"caption changes only", [](CaptionStoreFixture&) {}, 0, 4},
        {"the same picture in a new file", replaceWith(4), 1, 4},
        {"another modification time",
         [](CaptionStoreFixture& t) {
             // UTIME_OMIT leaves the access time alone, and the second entry sets the modification
             // time to 1000000 seconds after the epoch. Content, size and file stay the same, so
             // the time alone must cause the new decode.
             const timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, t.imagePath().c_str(), times, 0), 0);
         },
         1, 4},
        {"rewritten in place with another size", [](CaptionStoreFixture& t) { t.writeImage(3, 3); },
         1, 3},
        {"removed", [](CaptionStoreFixture& t) { std::filesystem::remove(t.imagePath()); }, 0, 0},
        {"put back", [](CaptionStoreFixture& t) { t.writeImage(2, 2); }, 1, 2},
        {"not a picture",
         [](CaptionStoreFixture& t) {
             testing::writeFile(t.imagePath(), std::string("not a png"));
         },
         1, 0},
    };
    uint64_t decodes = firstDecodes;
    int captionNumber = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(*this);
        decodes += step.decodes;
        // Fifty caption updates after the change: the first reload sees it, the others do not.
        for (int i = 0; i < 50; ++i) {
            writeCaption(record(true, "caption " + std::to_string(++captionNumber), "a"));
            store->reload();
            EXPECT_EQ(store->snapshot().caption->text, "caption " + std::to_string(captionNumber));
        }
        EXPECT_EQ(store->imageDecodeCount(), decodes);
        const image::BitmapImageRef image = store->snapshot().overlayImage;
        EXPECT_EQ(image ? image->width() : 0u, step.width);
    }
    // Creation logs an error of its own about not following changes, so the entries are picked by
    // text instead of by their total. The last step reloads fifty times with the bad picture, yet
    // one line is expected.
    size_t undecodable = 0;
    for (const auto& entry : logged.entries()) {
        undecodable += entry.message.find("cannot be decoded") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(undecodable, 1u);
}

TEST_F(CaptionStoreFixture, SnapshotStaysValidAfterTheStoreChanges) {
    writeCaption(record(true, "one", "a"));
    writeImage(4, 4);
    auto store = CaptionStore::create();
    const CaptionSnapshot held = store->snapshot();
    // Kept as a value, to compare with the bytes after the store is gone. The snapshot has to
    // share ownership of the image, or data() would point to freed memory by then.
    const uint8_t firstByte = held.overlayImage->data()[0];
    writeCaption(record(true, "two", "b"));
    writeImage(1, 1);
    store->reload();
    store.reset();
    EXPECT_EQ(held.caption, record(true, "one", "a"));
    EXPECT_EQ(held.overlayImage->width(), 4u);
    EXPECT_EQ(held.overlayImage->data()[0], firstByte);
}

// One thread reloads between two states, others take snapshots: every snapshot is one whole
// state. State A: caption "A" of utterance "a", previous "B", a 1-pixel-wide image; state B the
// mirror with a 2-pixel-wide image. Built to be run under ThreadSanitizer too.
TEST_F(CaptionStoreFixture, SnapshotIsNeverAMixOfTwoStates) {
    const std::filesystem::path dir = folder();
    // Prepares each state beside the shared folder, where the store does not look, so that
    // switching states is just two file copies. The PNGs hold 5 and 9 bytes of raw scanline, so
    // their files differ in size and a switch is seen as a new picture even if the modification
    // time does not move.
    const auto stateFiles = [&](const char* name) {
        const std::filesystem::path stateDir = dir.parent_path() / name;
        std::filesystem::create_directories(stateDir);
        const bool isA = name[0] == 'A';
        testing::writeFile(stateDir / "caption.json",
                           *record(true, name, isA ? "a" : "b").encode());
        testing::writeFile(stateDir / "image.png",
                           testing::rgbaPng(isA ? 1 : 2, 1, {{1, 2, 3, 255}, {4, 5, 6, 255}}));
        return stateDir;
    };
    const std::filesystem::path stateA = stateFiles("A"), stateB = stateFiles("B");
    // The two copies are not one atomic step. That does no harm, as reload() is called on the same
    // thread after both are finished.
    const auto install = [&](const std::filesystem::path& state) {
        std::filesystem::copy_file(state / "caption.json", captionPath(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(state / "image.png", imagePath(),
                                   std::filesystem::copy_options::overwrite_existing);
    };
    install(stateA);
    auto store = CaptionStore::create();
    // Both states must have been loaded before the readers start. Straight after creation the
    // store holds "A" with an empty previous line, which the readers would count as mixed; after
    // this reload it holds "B" with "A" before it.
    install(stateB);
    store->reload();

    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<long> taken{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const CaptionSnapshot s = store->snapshot();
                // The text decides which state to expect, and the other fields must agree with it.
                // A missing caption makes this false, but the check below tests for the caption
                // first, so it counts as mixed.
                const bool isA = s.caption && s.caption->text == "A";
                const bool whole =
                    s.caption && s.overlayImage && s.caption->utteranceId == (isA ? "a" : "b") &&
                    s.previous == (isA ? "B" : "A") && s.overlayImage->width() == (isA ? 1u : 2u);
                mixed += whole ? 0 : 1;
                ++taken;
            }
        });
    }
    for (int i = 0; i < 400; ++i) {
        // Even rounds install A and odd ones B. The store held B before round 0, so every round
        // changes the utterance and the previous line is the other state's text.
        install(i % 2 == 0 ? stateA : stateB);
        store->reload();
    }
    // Has to come before the joins, since the readers loop until they see it.
    done = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(mixed.load(), 0);
    // With no snapshot taken, a count of zero mixed ones would prove nothing.
    EXPECT_GT(taken.load(), 0);
}

TEST_F(CaptionStoreFixture, WithoutSessionBusReadsOnceAndSaysSoOnce) {
    writeCaption(record(true, "Hello", "a"));
    // Started before create(), because the line under test is logged during creation.
    log::Capture logged;
    auto store = CaptionStore::create();
    EXPECT_EQ(store->snapshot().caption, record(true, "Hello", "a"));
    const auto entries = logged.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, log::Level::Error);
    EXPECT_EQ(entries[0].message.rfind("Orvane Camera: caption changes will not be followed", 0),
              0u)
        << entries[0].message;
    store->reload();
    EXPECT_EQ(logged.entries().size(), 1u);  // reloads stay silent
}

// Where XDG_RUNTIME_DIR is writable by others, someone else can make the shared folder first or
// put a link in its place. The camera reads captions only from a folder of its own that nobody
// else can write to, says once why it does not, and reads again once the folder is sound.
TEST_F(CaptionStoreFixture, FollowsOnlyAFolderOfItsOwnThatOthersCannotWrite) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(CaptionStoreFixture&)> spoil;
        const char* logged;  // the end of the one error line
    };
    // Moves the folder, caption included, to a sibling name and returns that path. The link then
    // leads to a folder that would be accepted by itself, so the link is the one reason to refuse
    // it. An earlier case may have left the sibling behind, and a rename onto a folder with files
    // in it fails.
    const auto elsewhere = [](CaptionStoreFixture& f) {
        const fs::path other = f.folder().parent_path() / "someone-elses";
        fs::remove_all(other);
        fs::rename(f.folder(), other);
        return other;
    };
    const Case cases[] = {
        {"writable by the group",
         [](auto& f) { fs::permissions(f.folder(), fs::perms(0770), fs::perm_options::replace); },
         "others may write to it (mode 0770; it should be 0700)"},
        {"writable by anyone, sticky",
         [](auto& f) { fs::permissions(f.folder(), fs::perms(01777), fs::perm_options::replace); },
         "others may write to it (mode 1777; it should be 0700)"},
        {"a symbolic link to a sound folder",
         [&](auto& f) { fs::create_directory_symlink(elsewhere(f), f.folder()); },
         "not a folder but a symbolic link"},
        {"a file",
         [&](auto& f) {
             elsewhere(f);
             testing::writeFile(f.folder(), std::string("x"));
         },
         "not a folder but another kind of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetFolder();
        writeCaption(record(true, "mine", "a"));
        auto store = CaptionStore::create();
        ASSERT_EQ(store->snapshot().caption, record(true, "mine", "a"));

        // Written before the folder is spoiled, so a readable caption lies behind it in the link
        // and permission cases. Were the folder accepted, "planted" would replace "mine".
        writeCaption(record(true, "planted", "b"));
        c.spoil(*this);
        // Starts after creation so that the error create() logs about not following changes is
        // left out, and one entry in total can be demanded.
        log::Capture logged;
        store->reload();
        store->reload();
        EXPECT_EQ(store->snapshot().caption, record(true, "mine", "a"));
        const auto entries = logged.entries();
        ASSERT_EQ(entries.size(), 1u) << "said once, however many reloads";
        EXPECT_EQ(entries[0].level, log::Level::Error);
        EXPECT_TRUE(entries[0].message.starts_with(
            "Orvane Camera: captions are not followed: " + folder().string() + ": not used, "))
            << entries[0].message;
        EXPECT_TRUE(entries[0].message.ends_with(c.logged)) << entries[0].message;

        // Made sound again: the next reload reads the caption there.
        fs::remove_all(folder());
        resetFolder();
        writeCaption(record(true, "mine again", "c"));
        store->reload();
        EXPECT_EQ(store->snapshot().caption, record(true, "mine again", "c"));
        EXPECT_EQ(logged.entries().size(), 1u);
    }
}

// Another user's folder, made before the camera started. Only root can make one here.
TEST_F(CaptionStoreFixture, IgnoresAFolderOfAnotherUser) {
    // Root also passes the permission checks on the files, so the refusal has to come from
    // comparing owners, not from a failed open.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    writeCaption(record(true, "planted", "a"));
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(captionPath().c_str(), 65534, 65534), 0);
    log::Capture logged;
    // The folder is looked at twice, by create() and by reload(), and the count at the end demands
    // a single line for both.
    auto store = CaptionStore::create();
    store->reload();
    EXPECT_EQ(store->snapshot().caption, std::nullopt);
    const auto entries = logged.entries();
    // Creation may log other lines after this one, so the total is left open. The folder's line
    // must be the first.
    ASSERT_GE(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Orvane Camera: captions are not followed: " + folder().string() +
                                      ": not used, it belongs to user 65534, not to 0");
    EXPECT_EQ(logged.count(log::Level::Error, entries[0].message), 1u);
}

}  // namespace
}  // namespace orvane

// Output buffers remember what they show: a frame whose scene has not changed is sent as the
// buffer holds it, without drawing, and any change (caption, overlay image, camera picture) shows
// in the very next frame, exactly as a frame drawn from nothing. A camera picture that capture drew
// in a buffer of the frame pool is itself the first frame that shows it, and every later frame
// showing it is drawn from the picture as captured.

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <cstring>
#include <vector>

#include "ComposeTestSupport.h"
#include "platform/capture/FrameConverter.h"
#include "platform/draw/CairoPtr.h"
#include "platform/video/PixelBufferPool.h"

namespace orvane {
namespace {

using namespace composetest;

std::string activeCaption(const std::string& text) {
    return "{\"active\":true,\"text\":\"" + text + "\",\"isPartial\":false,\"utteranceId\":\"u1\"}";
}

void writePng(const std::filesystem::path& path, double red, double green, double blue) {
    const draw::CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 100));
    const draw::CairoPtr cr(cairo_create(surface.get()));
    cairo_set_source_rgba(cr.get(), red, green, blue, 0.8);
    cairo_paint(cr.get());
    ASSERT_EQ(cairo_surface_write_to_png(surface.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
}

bool samePixels(const video::PixelBuffer& a, const video::PixelBuffer& b) {
    return a.dataSize() == b.dataSize() &&
           std::memcmp(a.baseAddressOfPlane(0), b.baseAddressOfPlane(0), a.dataSize()) == 0;
}

// A mark no renderer would draw: the top-left luma sample set to 0 (below video range).
void mark(video::PixelBuffer& buffer) {
    buffer.baseAddressOfPlane(0)[0] = 0;
}
bool marked(const video::PixelBuffer& buffer) {
    return buffer.baseAddressOfPlane(0)[0] == 0;
}

// A YUV camera's picture as capture stores it: NV12 already of the frame's size.
video::PixelBufferRef makeFittedFrame(std::array<uint8_t, 3> bgr) {
    const auto bgra = makeSolidFrame(1280, 720, bgr);
    auto nv12 = makeNV12();
    libyuv::ARGBToNV12(bgra->baseAddress(), int(bgra->bytesPerRow()), nv12->baseAddressOfPlane(0),
                       int(nv12->bytesPerRowOfPlane(0)), nv12->baseAddressOfPlane(1),
                       int(nv12->bytesPerRowOfPlane(1)), 1280, 720);
    return nv12;
}

// The table of changes below reaches the folder and the source from its steps.
class FrameReuseTest : public ::testing::Test {
  public:
    FrameReuseTest() : source(makeSource()) {}

    void showCaption(const std::string& text) {
        folder.writeCaption(activeCaption(text));
        Access(*source).captions().reload();
    }

    CaptionFolder folder;
    std::shared_ptr<OrvaneCameraExtensionDeviceSource> source;
};

TEST_F(FrameReuseTest, UnchangedSceneIsDrawnOnceThenSentAsItIs) {
    struct Case {
        const char* name;
        bool caption;
        bool overlay;
        bool camera;
        bool fitted = false;
    };
    const Case cases[] = {
        {"card", false, false, false},
        {"card with caption", true, false, false},
        {"overlay", true, true, false},
        {"camera picture with caption", true, false, true},
        {"fitted camera picture with caption", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptionFolder caseFolder;
        auto caseSource = makeSource();
        if (c.caption) {
            caseFolder.writeCaption(activeCaption("Nothing changes here"));
        }
        if (c.overlay) {
            writePng(caseFolder.imagePath(), 0.9, 0.2, 0.1);
        }
        Access(*caseSource).captions().reload();
        if (c.camera) {
            Access(*caseSource)
                .storeFreshFrame(c.fitted ? makeFittedFrame({40, 120, 200})
                                          : makeSolidFrame(1280, 720, {40, 120, 200}));
        }

        // Frames as the frame clock takes them: from the pool, given back once sent.
        auto pool = video::PixelBufferPool::create({1280, 720, video::kPixelFormatNV12, true});
        video::PixelBuffer* first = nullptr;
        for (int frame = 0; frame < 5; ++frame) {
            auto [status, buffer] = pool->createPixelBuffer({.allocationThreshold = 5});
            ASSERT_EQ(status, video::PoolStatus::Success);
            Access(*caseSource).render(*buffer);
            if (frame == 0) {
                first = buffer.get();
                mark(*buffer);  // a redraw would wipe it out
            } else {
                EXPECT_EQ(buffer.get(), first) << "the pool handed out another buffer";
                EXPECT_TRUE(marked(*buffer)) << "frame " << frame << " was drawn again";
            }
        }
        EXPECT_EQ(pool->buffersAllocated(), 1u);
    }
}

TEST_F(FrameReuseTest, BuffersTakenInTurnAreEachDrawnOnce) {
    showCaption("Two buffers in flight");
    auto a = makeNV12();
    auto b = makeNV12();
    Access(*source).render(*a);
    Access(*source).render(*b);
    mark(*a);
    mark(*b);
    for (int round = 0; round < 3; ++round) {
        Access(*source).render(*a);
        Access(*source).render(*b);
    }
    EXPECT_TRUE(marked(*a));
    EXPECT_TRUE(marked(*b));
}

TEST_F(FrameReuseTest, AChangeShowsInTheVeryNextFrame) {
    struct Case {
        const char* name;
        std::function<void(FrameReuseTest&)> before;
        std::function<void(FrameReuseTest&)> change;
    };
    const auto camera = [](std::array<uint8_t, 3> bgr) {
        return [bgr](FrameReuseTest& t) {
            Access(*t.source).storeFreshFrame(makeSolidFrame(1280, 720, bgr));
        };
    };
    const auto fitted = [](std::array<uint8_t, 3> bgr) {
        return
            [bgr](FrameReuseTest& t) { Access(*t.source).storeFreshFrame(makeFittedFrame(bgr)); };
    };
    const auto caption = [](const char* text) {
        return [text](FrameReuseTest& t) { t.showCaption(text); };
    };
    const auto overlay = [](double red) {
        return [red](FrameReuseTest& t) {
            t.folder.writeCaption(activeCaption("With an image"));
            writePng(t.folder.imagePath(), red, 0.5, 0.5);
            Access(*t.source).captions().reload();
        };
    };
    const auto noOverlay = [](FrameReuseTest& t) {
        std::filesystem::remove(t.folder.imagePath());
        Access(*t.source).captions().reload();
    };
    const auto noCamera = [](FrameReuseTest& t) {
        Access(*t.source).storeFrame(makeSolidFrame(1280, 720, {0, 0, 0}), 0);
    };
    const Case cases[] = {
        {"card: caption text", caption("First words"), caption("Second words, longer")},
        {"card: caption gone", caption("Going"),
         [](FrameReuseTest& t) {
             t.folder.writeCaption(
                 "{\"active\":false,\"text\":\"\",\"isPartial\":false,\"utteranceId\":\"u1\"}");
             Access(*t.source).captions().reload();
         }},
        {"card: caption appears", [](FrameReuseTest&) {}, caption("Here now")},
        {"card: overlay image replaced", overlay(0.9), overlay(0.1)},
        {"card: overlay image removed", overlay(0.9), noOverlay},
        {"card to overlay", caption("Before the image"), overlay(0.5)},
        {"camera picture: new picture", camera({200, 30, 30}), camera({30, 200, 30})},
        {"camera picture: same buffer refilled", camera({200, 30, 30}),
         [](FrameReuseTest& t) {
             auto frame = Access(*t.source).currentWebcamFrame();
             std::memset(frame->baseAddress(), 90, frame->dataSize());
             Access(*t.source).storeFreshFrame(frame);
         }},
        {"camera picture to card", camera({200, 30, 30}), noCamera},
        {"card to camera picture", caption("Card first"), camera({30, 30, 200})},
        {"camera picture: caption text",
         [](FrameReuseTest& t) {
             t.showCaption("Over the picture");
             Access(*t.source).storeFreshFrame(makeSolidFrame(1280, 720, {120, 120, 120}));
         },
         caption("Another line over the picture")},
        {"fitted picture: caption text",
         [](FrameReuseTest& t) {
             t.showCaption("Over the picture");
             Access(*t.source).storeFreshFrame(makeFittedFrame({120, 120, 120}));
         },
         caption("Another, much longer line over the picture")},
        {"fitted picture: caption appears", fitted({120, 60, 30}), caption("Now a caption")},
        {"fitted picture: caption gone",
         [](FrameReuseTest& t) {
             t.showCaption("Going");
             Access(*t.source).storeFreshFrame(makeFittedFrame({120, 60, 30}));
         },
         [](FrameReuseTest& t) {
             t.folder.writeCaption(
                 "{\"active\":false,\"text\":\"\",\"isPartial\":false,\"utteranceId\":\"u1\"}");
             Access(*t.source).captions().reload();
         }},
        {"fitted picture: new picture under a caption",
         [](FrameReuseTest& t) {
             t.showCaption("Over the picture");
             Access(*t.source).storeFreshFrame(makeFittedFrame({120, 120, 120}));
         },
         fitted({30, 200, 30})},
        {"fitted picture to overlay", fitted({200, 30, 30}), overlay(0.5)},
        {"fitted picture to card", fitted({200, 30, 30}), noCamera},
        {"card to fitted picture", caption("Card first"), fitted({30, 30, 200})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReuseTest& self = *this;
        source = makeSource();
        std::filesystem::remove(folder.imagePath());
        folder.writeCaption(
            "{\"active\":false,\"text\":\"\",\"isPartial\":false,\"utteranceId\":\"u0\"}");
        Access(*source).captions().reload();
        c.before(self);
        auto held = makeNV12();
        Access(*source).render(*held);
        const std::vector<uint8_t> before(held->baseAddressOfPlane(0),
                                          held->baseAddressOfPlane(0) + held->dataSize());

        c.change(self);
        Access(*source).render(*held);
        auto fresh = makeNV12();
        Access(*source).render(*fresh);
        EXPECT_TRUE(samePixels(*held, *fresh)) << "the next frame is not the new scene";
        EXPECT_NE(std::memcmp(before.data(), held->baseAddressOfPlane(0), before.size()), 0)
            << "the change did not alter the frame";
    }
}

// A new caption over the picture a buffer already shows rewrites the caption bar's rows alone.
TEST_F(FrameReuseTest, CaptionChangeOverAFittedPictureRewritesOnlyTheBarRows) {
    showCaption("First line");
    Access(*source).storeFreshFrame(makeFittedFrame({60, 140, 90}));
    auto held = makeNV12();
    Access(*source).render(*held);
    mark(*held);  // the top row: far from the bar at the bottom

    showCaption("A second, longer line of caption");
    Access(*source).render(*held);
    auto fresh = makeNV12();
    Access(*source).render(*fresh);
    EXPECT_TRUE(marked(*held)) << "rows outside the caption bar were written again";
    held->baseAddressOfPlane(0)[0] = fresh->baseAddressOfPlane(0)[0];
    EXPECT_TRUE(samePixels(*held, *fresh));
}

// What capture asks of the frame pool, as the device source configures it: it takes a buffer
// only while two more stay for the frame clock.
constexpr video::PixelBufferPoolAuxAttributes kCaptureRequest{.allocationThreshold = 5,
                                                              .keepAvailable = 2};

bool sameVisiblePixels(const video::PixelBuffer& a, const video::PixelBuffer& b) {
    for (size_t plane = 0; plane < 2; ++plane) {
        const size_t bytes = a.widthOfPlane(plane) * (plane == 0 ? 1 : 2);
        for (size_t row = 0; row < a.heightOfPlane(plane); ++row) {
            if (std::memcmp(a.baseAddressOfPlane(plane) + row * a.bytesPerRowOfPlane(plane),
                            b.baseAddressOfPlane(plane) + row * b.bytesPerRowOfPlane(plane),
                            bytes) != 0) {
                return false;
            }
        }
    }
    return true;
}

video::PixelBufferRef copyOf(const video::PixelBuffer& picture) {
    auto copy = makeNV12();
    libyuv::CopyPlane(picture.baseAddressOfPlane(0), int(picture.bytesPerRowOfPlane(0)),
                      copy->baseAddressOfPlane(0), int(copy->bytesPerRowOfPlane(0)), 1280, 720);
    libyuv::CopyPlane(picture.baseAddressOfPlane(1), int(picture.bytesPerRowOfPlane(1)),
                      copy->baseAddressOfPlane(1), int(copy->bytesPerRowOfPlane(1)), 1280, 360);
    return copy;
}

// A camera's YUY2 frame with detail in every row (the bar's rows included): a gradient that
// differs with `seed`.
struct Yuy2Frame {
    std::vector<uint8_t> bytes;
    capture::RawFrame frame;
};
Yuy2Frame yuy2Frame(uint32_t width, uint32_t height, int seed) {
    Yuy2Frame t;
    t.bytes.resize(size_t(width) * 2 * height);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = t.bytes.data() + (y * width + x) * 2;
            p[0] = uint8_t(16 + (x * 7 + y * 3 + size_t(seed) * 40) % 220);
            p[1] = uint8_t(x % 2 ? 16 + (y + size_t(seed) * 50) % 224 : 240 - (x / 2) % 224);
        }
    }
    t.frame.format = capture::RawPixelFormat::YUY2;
    t.frame.width = width;
    t.frame.height = height;
    t.frame.planes[0] = {t.bytes.data(), t.bytes.size(), size_t(width) * 2};
    t.frame.planeCount = 1;
    return t;
}

// The camera source with capture's converter drawing into its frame pool, the frame clock's
// frames and a consumer that holds the last one; beside it a reference source shown the same
// captions and a plain copy of each picture as captured, whose frames are drawn from nothing.
class PictureAsFrame {
  public:
    PictureAsFrame() {
        (void)converter.setYuvFill(1280, 720);
        converter.setPicturePool(pool, kCaptureRequest);
        noCaption();
    }

    void showCaption(const std::string& text) {
        folder.writeCaption(activeCaption(text));
        reload();
    }
    void noCaption() {
        folder.writeCaption(
            "{\"active\":false,\"text\":\"\",\"isPartial\":false,\"utteranceId\":\"u0\"}");
        reload();
    }
    void showOverlay() {
        folder.writeCaption(activeCaption("With an image"));
        writePng(folder.imagePath(), 0.2, 0.7, 0.4);
        reload();
    }
    void removeOverlay() {
        std::filesystem::remove(folder.imagePath());
        reload();
    }
    // What capture does with a camera frame: converted (in the frame pool when it spares a
    // buffer) and stored as the latest picture.
    void capture(uint32_t width, uint32_t height, int seed) {
        const Yuy2Frame raw = yuy2Frame(width, height, seed);
        picture = converter.convert(raw.frame);
        ASSERT_TRUE(picture);
        Access(*source).storeFreshFrame(picture);
        Access(*reference).storeFreshFrame(copyOf(*picture));
    }
    void stopCapture() {
        for (const auto& s : {source, reference}) {
            Access(*s).captureQueue().sync([&] { Access(*s).stopCapture(); });
        }
        picture.reset();
    }

    enum class Sent { ThePicture, AnotherBuffer, Nothing };
    // One tick of the frame clock: the frame must be the scene drawn from nothing, in the buffer
    // expected. The consumer lets go of the frame before and holds this one; the frame it let go
    // of must not have changed while it held it.
    void frame(Sent expected) {
        video::PixelBufferRef sent = Access(*source).renderFrame();
        const Sent was = !sent             ? Sent::Nothing
                         : sent == picture ? Sent::ThePicture
                                           : Sent::AnotherBuffer;
        EXPECT_EQ(int(was), int(expected)) << "0: the picture, 1: another buffer, 2: nothing";
        if (consumerHeld) {
            EXPECT_TRUE(sameVisiblePixels(*consumerHeld, *consumerHeldAsSent))
                << "a frame was written while the consumer held it";
        }
        consumerHeld.reset();
        if (!sent) {
            return;
        }
        auto expectedPixels = makeNV12();
        Access(*reference).render(*expectedPixels);
        EXPECT_TRUE(sameVisiblePixels(*sent, *expectedPixels))
            << "the frame is not the scene drawn from nothing";
        consumerHeld = sent;
        consumerHeldAsSent = copyOf(*sent);
    }

    CaptionFolder folder;
    StillClock clock;
    std::shared_ptr<OrvaneCameraExtensionDeviceSource> source = makeSource(clock);
    std::shared_ptr<OrvaneCameraExtensionDeviceSource> reference = makeSource(clock);
    std::shared_ptr<video::PixelBufferPool> pool = Access(*source).bufferPool();
    capture::FrameConverter converter;
    video::PixelBufferRef picture;
    // Buffers of the pool held elsewhere (consumers, say), taken with the frame clock's request.
    std::vector<video::PixelBufferRef> held;
    video::PixelBufferRef consumerHeld;
    video::PixelBufferRef consumerHeldAsSent;

  private:
    void reload() {
        Access(*source).captions().reload();
        Access(*reference).captions().reload();
    }
};

TEST(PictureAsFrameTest, EveryFrameIsItsSceneWhicheverBufferItIsIn) {
    using Sent = PictureAsFrame::Sent;
    using Step = std::function<void(PictureAsFrame&)>;
    const auto caption = [](const char* text) {
        return [text](PictureAsFrame& t) { t.showCaption(text); };
    };
    const auto none = [](PictureAsFrame& t) { t.noCaption(); };
    const auto overlay = [](PictureAsFrame& t) { t.showOverlay(); };
    const auto noOverlay = [](PictureAsFrame& t) { t.removeOverlay(); };
    const auto captured = [](int seed, uint32_t width = 1280, uint32_t height = 720) {
        return [=](PictureAsFrame& t) { t.capture(width, height, seed); };
    };
    const auto sends = [](Sent expected) {
        return [expected](PictureAsFrame& t) { t.frame(expected); };
    };
    const auto othersHold = [](size_t count) {
        return [count](PictureAsFrame& t) {
            for (size_t i = 0; i < count; ++i) {
                auto [status, buffer] = t.pool->createPixelBuffer({.allocationThreshold = 5});
                ASSERT_EQ(status, video::PoolStatus::Success);
                t.held.push_back(buffer);
            }
        };
    };
    const auto othersLetGo = [](PictureAsFrame& t) { t.held.clear(); };
    const auto discarded = [](PictureAsFrame& t) { t.pool->discardBuffers(); };
    const auto captureStops = [](PictureAsFrame& t) { t.stopCapture(); };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a fresh picture under a caption",
         {caption("Hello"), captured(1), sends(Sent::ThePicture)}},
        {"a fresh picture without caption", {captured(1), sends(Sent::ThePicture)}},
        {"a 640x480 camera's picture",
         {caption("Hello"), captured(1, 640, 480), sends(Sent::ThePicture)}},
        {"a new picture for every frame",
         {caption("Hello"), captured(1), sends(Sent::ThePicture), captured(2),
          sends(Sent::ThePicture), caption("Hello again"), captured(3), sends(Sent::ThePicture)}},
        {"the picture already sent, shown again",
         {caption("Hello"), captured(1), sends(Sent::ThePicture), sends(Sent::AnotherBuffer),
          sends(Sent::AnotherBuffer)}},
        {"the picture shown twice with different captions",
         {caption("First words"), captured(1), sends(Sent::ThePicture),
          caption("Second words, a longer line"), sends(Sent::AnotherBuffer), none,
          sends(Sent::AnotherBuffer), caption("Third"), sends(Sent::AnotherBuffer)}},
        {"the picture sent without caption, shown again with one",
         {captured(1), sends(Sent::ThePicture), caption("Now a caption"),
          sends(Sent::AnotherBuffer)}},
        {"the picture sent, then under the overlay image",
         {caption("Hello"), captured(1), sends(Sent::ThePicture), overlay,
          sends(Sent::AnotherBuffer), noOverlay, sends(Sent::AnotherBuffer)}},
        {"the overlay image first: the picture is drawn in later",
         {overlay, captured(1), sends(Sent::AnotherBuffer), noOverlay, caption("Hello"),
          sends(Sent::ThePicture), sends(Sent::AnotherBuffer)}},
        {"the pool spares capture no buffer",
         {caption("Hello"), othersHold(3), captured(1), sends(Sent::AnotherBuffer), othersLetGo,
          captured(2), sends(Sent::ThePicture)}},
        {"the pool has no buffer left for the clock",
         {caption("Hello"), captured(1), othersHold(4), sends(Sent::ThePicture),
          sends(Sent::Nothing), othersLetGo, sends(Sent::AnotherBuffer)}},
        {"the pool's buffers discarded (a new set from PipeWire)",
         {caption("Hello"), captured(1), discarded, sends(Sent::AnotherBuffer), captured(2),
          sends(Sent::ThePicture)}},
        {"capture stops while the picture is out",
         {caption("Hello"), captured(1), sends(Sent::ThePicture), captureStops,
          sends(Sent::AnotherBuffer), sends(Sent::AnotherBuffer), sends(Sent::AnotherBuffer)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureAsFrame t;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            c.steps[i](t);
        }
    }
}

// Once the picture that went out as a frame is given back by the consumer and let go by capture,
// the pool hands it to the frame clock like any other buffer: it is drawn as the frame wanted, not
// taken for the camera frame it last showed.
TEST(PictureAsFrameTest, APictureThatWentOutReturnsToThePoolAsAnyBuffer) {
    PictureAsFrame t;
    t.showCaption("Hello");
    t.capture(1280, 720, 1);
    const video::PixelBuffer* picture = t.picture.get();
    t.frame(PictureAsFrame::Sent::ThePicture);
    t.stopCapture();
    t.frame(PictureAsFrame::Sent::AnotherBuffer);  // the consumer gives the picture back
    t.frame(PictureAsFrame::Sent::AnotherBuffer);
    EXPECT_EQ(t.consumerHeld.get(), picture) << "the pool did not hand the picture's buffer out";
    EXPECT_EQ(t.pool->buffersInUse(), 1u);
}

}  // namespace
}  // namespace orvane

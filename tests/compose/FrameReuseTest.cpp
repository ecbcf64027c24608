// Output buffers remember what they show: a frame whose scene has not changed is sent as the
// buffer holds it, without drawing, and any change (caption, overlay image, camera picture) shows
// in the very next frame, exactly as a frame drawn from nothing.

#include <libyuv/convert_from_argb.h>

#include <cstring>

#include "ComposeTestSupport.h"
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
        auto pool = video::PixelBufferPool::create(
            {1280, 720, video::kPixelFormat420YpCbCr8BiPlanarVideoRange, true});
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

}  // namespace
}  // namespace orvane

// What the camera service reads from and writes to the provider, device and stream sources.

#include <gtest/gtest.h>

#include "platform/log/SystemLog.h"
#include "support/CameraFixture.h"

namespace orvane {
namespace {

using service::PropertyKey;
using service::PropertySet;

// Drives the provider, device and stream sources mostly through the fixture's host, as the camera
// service would, and compares the answers with fixed values. Property tests go through tables of
// requested keys and expected answers, where an empty optional means that the answer must leave
// the key out. Where the host's answer does not show the state behind it, as with the stored
// format index or the buffer pool, the tests look at the sources through the fixture's access
// object.
class SourcePropertiesTest : public testing::CameraFixture {};

TEST_F(SourcePropertiesTest, ProviderAnswersOnlyTheManufacturer) {
    struct Case {
        PropertySet requested;
        std::optional<std::string> manufacturer;
    };
    // A key that belongs to the device or the stream is passed over without an error, whether it
    // comes alone or beside the provider's own key.
    const Case cases[] = {
        {{}, std::nullopt},
        {{PropertyKey::DeviceModel, PropertyKey::StreamFrameDuration}, std::nullopt},
        {{PropertyKey::ProviderManufacturer}, "Orvane Labs"},
        {{PropertyKey::ProviderManufacturer, PropertyKey::DeviceModel,
          PropertyKey::DeviceTransportType},
         "Orvane Labs"},
    };
    EXPECT_EQ(host.providerAvailableProperties(), PropertySet{PropertyKey::ProviderManufacturer});
    for (const auto& c : cases) {
        const auto properties = host.providerProperties(c.requested);
        EXPECT_EQ(properties.manufacturer(), c.manufacturer);
        // Counting the entries catches an extra answer that the manufacturer check would miss:
        // three keys requested in the last case must still give a dictionary of one.
        EXPECT_EQ(properties.dictionary().size(), c.manufacturer ? 1u : 0u);
    }
}

TEST_F(SourcePropertiesTest, DeviceAnswersTransportAndModel) {
    struct Case {
        PropertySet requested;
        std::optional<uint32_t> transport;
        std::optional<std::string> model;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{PropertyKey::ProviderManufacturer, PropertyKey::StreamActiveFormatIndex},
         std::nullopt,
         std::nullopt},
        {{PropertyKey::DeviceTransportType}, 1986622068u, std::nullopt},
        {{PropertyKey::DeviceModel}, std::nullopt, "Orvane Camera"},
        {{PropertyKey::DeviceTransportType, PropertyKey::DeviceModel,
          PropertyKey::ProviderManufacturer},
         1986622068u,
         "Orvane Camera"},
    };
    EXPECT_EQ(host.deviceAvailableProperties(),
              (PropertySet{PropertyKey::DeviceTransportType, PropertyKey::DeviceModel}));
    for (const auto& c : cases) {
        const auto properties = host.deviceProperties(c.requested);
        EXPECT_EQ(properties.transportType(), c.transport);
        EXPECT_EQ(properties.model(), c.model);
        // Each expected value that is present counts as 1, so the last case, with transport and
        // model, needs exactly 2 entries although three keys were requested.
        EXPECT_EQ(properties.dictionary().size(),
                  size_t(c.transport.has_value() + c.model.has_value()));
    }
}

TEST(DeviceSourceModel, ModelIsFixedWhateverTheLocalizedName) {
    // Stands in for the fixture, which is not used here because the test builds a device source
    // with a name of its own. Declared first, so it outlives that source.
    testing::ScopedEnvironment environment;
    auto source = std::make_shared<OrvaneCameraExtensionDeviceSource>("Some Other Name");
    EXPECT_EQ(source->device->localizedName(), "Some Other Name");
    EXPECT_EQ(source->deviceProperties({PropertyKey::DeviceModel}).model(), "Orvane Camera");
}

TEST_F(SourcePropertiesTest, StreamAnswersIndexZeroAndOneThirtieth) {
    struct Case {
        PropertySet requested;
        std::optional<int64_t> index;
        std::optional<video::MediaTime> duration;
    };
    // Index 0 is a real answer and differs from nullopt: a stream asked for its index must say 0,
    // and one not asked must leave it out.
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{PropertyKey::DeviceModel}, std::nullopt, std::nullopt},
        {{PropertyKey::StreamActiveFormatIndex}, 0, std::nullopt},
        {{PropertyKey::StreamFrameDuration}, std::nullopt, video::MediaTime::make(1, 30)},
        {{PropertyKey::StreamActiveFormatIndex, PropertyKey::StreamFrameDuration},
         0,
         video::MediaTime::make(1, 30)},
    };
    EXPECT_EQ(host.streamAvailableProperties(), (PropertySet{PropertyKey::StreamActiveFormatIndex,
                                                             PropertyKey::StreamFrameDuration}));
    for (const auto& c : cases) {
        const auto properties = host.streamProperties(c.requested);
        EXPECT_EQ(properties.activeFormatIndex(), c.index);
        EXPECT_EQ(properties.frameDuration(), c.duration);
    }
}

// Writes values that all differ from the reported ones, then reads everything back. A setter's
// true therefore means that the call was accepted, not that the value took effect.
TEST_F(SourcePropertiesTest, SettingPropertiesSucceedsAndChangesNothingReported) {
    const PropertySet all{PropertyKey::ProviderManufacturer, PropertyKey::DeviceTransportType,
                          PropertyKey::DeviceModel, PropertyKey::StreamActiveFormatIndex,
                          PropertyKey::StreamFrameDuration};
    service::ProviderProperties provider{service::PropertyDictionary{}};
    provider.setManufacturer("Someone Else");
    EXPECT_TRUE(host.setProviderProperties(provider));
    service::DeviceProperties device{service::PropertyDictionary{}};
    device.setModel("Another Model");
    device.setTransportType(42);
    EXPECT_TRUE(host.setDeviceProperties(device));
    service::StreamProperties stream{service::PropertyDictionary{}};
    stream.setActiveFormatIndex(3);
    stream.setFrameDuration(video::MediaTime::make(1, 60));
    log::Capture logs;
    EXPECT_TRUE(host.setStreamProperties(stream));

    EXPECT_EQ(host.providerProperties(all).manufacturer(), "Orvane Labs");
    EXPECT_EQ(host.deviceProperties(all).model(), "Orvane Camera");
    EXPECT_EQ(host.deviceProperties(all).transportType(), 1986622068u);
    // Still 0 after index 3 was set: the reported index does not follow the stored one, which the
    // next test reads directly from the stream source.
    EXPECT_EQ(host.streamProperties(all).activeFormatIndex(), 0);
    EXPECT_EQ(host.streamProperties(all).frameDuration(), video::MediaTime::make(1, 30));
}

TEST_F(SourcePropertiesTest, ActiveFormatIndexIsStoredAndLoggedWhenInvalid) {
    struct Step {
        std::optional<int64_t> set;  // nullopt: properties without an index
        int64_t storedAfter;
        size_t logsAfter;
    };
    // The steps share one stream source and one log capture, so their order matters and logsAfter
    // is a running total. Setting 1 a second time logs again (1 to 2) and 7 makes it 3, while a
    // step without an index keeps the stored 1 and logs nothing. The later 0 and -1 are stored
    // with the total still at 3.
    const Step steps[] = {
        {0, 0, 0}, {1, 1, 1}, {std::nullopt, 1, 1}, {1, 1, 2}, {7, 7, 3}, {0, 0, 3}, {-1, -1, 3},
    };
    log::Capture logs;
    auto& streamSource = access->streamSource();
    for (const auto& step : steps) {
        // Built anew for each step, so that the nullopt step really carries no index instead of
        // the one from the step before.
        service::StreamProperties properties{service::PropertyDictionary{}};
        properties.setActiveFormatIndex(step.set);
        properties.setFrameDuration(video::MediaTime::make(1, 5));
        EXPECT_TRUE(host.setStreamProperties(properties));
        EXPECT_EQ(streamSource.getActiveFormatIndex(), step.storedAfter);
        EXPECT_EQ(logs.count(log::Level::Error, "Invalid active format index"), step.logsAfter);
        // The total equals the count of index errors, so nothing else may be logged, not even for
        // the 1/5 frame duration that every step sends along.
        EXPECT_EQ(logs.entries().size(), step.logsAfter);
    }
}

TEST_F(SourcePropertiesTest, ProviderAcceptsAnyClientsInAnyOrder) {
    for (uint64_t id : {3u, 1u, 2u}) {
        EXPECT_TRUE(host.connectClient({id, "client", 0}));
    }
    host.disconnectClient({1, "client", 0});
    // An id that was never connected must be tolerated; the calls after it show that the provider
    // still accepts clients.
    host.disconnectClient({9, "never connected", 0});
    EXPECT_TRUE(host.connectClient({1, "client", 0}));
    EXPECT_TRUE(host.authorizedToStartStream({1, "client", 0}));
    // A default client that was not connected first is authorized too, so permission to start does
    // not depend on an earlier connect.
    EXPECT_TRUE(host.authorizedToStartStream({}));
}

TEST_F(SourcePropertiesTest, OneFormatOf1280x720VideoRangeNV12At30) {
    const auto formats = host.formats();
    // Stops the test here unless there is exactly one format, since front() on an empty vector is
    // undefined.
    ASSERT_EQ(formats.size(), 1u);
    const auto& format = *formats.front();
    EXPECT_EQ(format.formatDescription()->mediaSubType(), 875704438u);
    EXPECT_EQ(format.formatDescription()->width(), 1280);
    EXPECT_EQ(format.formatDescription()->height(), 720);
    // Equal shortest and longest durations leave a single rate, 30 frames a second, so no separate
    // list of valid durations is given.
    EXPECT_EQ(format.minFrameDuration(), video::MediaTime::make(1, 30));
    EXPECT_EQ(format.maxFrameDuration(), video::MediaTime::make(1, 30));
    EXPECT_FALSE(format.validFrameDurations().has_value());
}

// Pins the names and both IDs as literals, so a change to any of them has to be made here on
// purpose.
TEST_F(SourcePropertiesTest, PublishesOneDeviceWithOneStreamAndFixedIdentity) {
    const auto& provider = *host.provider();
    ASSERT_EQ(provider.devices().size(), 1u);
    const auto& device = *provider.devices().front();
    EXPECT_EQ(device.localizedName(), "Orvane Camera");
    EXPECT_EQ(device.deviceID().toString(), "9A3C4B7E-6C4A-4E2B-9F5D-1B8A2C3D4E5F");
    EXPECT_FALSE(device.legacyDeviceID().has_value());
    // Compares addresses: the published device must point at the very source object that the
    // provider source holds, and the stream below likewise.
    EXPECT_EQ(device.source(), providerSource->deviceSource.get());
    ASSERT_EQ(device.streams().size(), 1u);
    const auto& stream = *device.streams().front();
    EXPECT_EQ(stream.localizedName(), "Orvane Camera Stream");
    EXPECT_EQ(stream.streamID().toString(), "5D2E8F1A-3B6C-4D7E-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(stream.direction(), service::StreamDirection::Source);
    EXPECT_EQ(stream.clockType(), service::StreamClockType::HostTime);
    EXPECT_EQ(stream.source(), &access->streamSource());

    // A second construction (as in the next run of the process) publishes the same identity.
    auto second = std::make_shared<OrvaneCameraExtensionProviderSource>(nullptr);
    const auto& again = *second->provider->devices().front();
    // IDs generated at construction would differ between the two providers, even if each looked
    // valid by itself.
    EXPECT_EQ(again.deviceID(), device.deviceID());
    EXPECT_EQ(again.streams().front()->streamID(), stream.streamID());
}

TEST_F(SourcePropertiesTest, PoolAndAuxAttributesDescribeTheOutput) {
    ASSERT_TRUE(access->bufferPool());
    const auto& attributes = access->bufferPool()->attributes();
    // Size and pixel format repeat those of the advertised format checked above; if one changes
    // without the other, the buffers no longer match what clients are told to expect.
    EXPECT_EQ(attributes.width, 1280);
    EXPECT_EQ(attributes.height, 720);
    EXPECT_EQ(attributes.pixelFormat, 875704438u);
    ASSERT_TRUE(access->bufferAuxAttributes());
    EXPECT_EQ(access->bufferAuxAttributes()->allocationThreshold, 5u);
}

}  // namespace
}  // namespace orvane

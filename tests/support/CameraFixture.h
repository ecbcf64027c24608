/*
 * Publishes a complete camera to an in-process host for each test and leaves it idle afterwards.
 * SetUp builds the provider, hands it to the host, then opens the test access onto its device
 * source; TearDown stops streaming and drains both queues.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "OrvaneCameraExtension/service/InProcessHost.h"
#include "OrvaneCameraExtension/service/OrvaneCameraExtensionProviderSource.h"
#include "support/DeviceSourceTestAccess.h"
#include "support/TestEnvironment.h"

namespace orvane::testing {

// The whole camera, published to an in-process host, with a private runtime folder.
class CameraFixture : public ::testing::Test {
  protected:
    explicit CameraFixture(service::InProcessHost::SampleRetention retention =
                               service::InProcessHost::SampleRetention::Release)
        : host(retention) {}

    void SetUp() override {
        providerSource = std::make_shared<OrvaneCameraExtensionProviderSource>(nullptr);
        host.startService(providerSource->provider);
        access = std::make_unique<OrvaneCameraExtensionDeviceSourceTestAccess>(
            *providerSource->deviceSource);
    }
    void TearDown() override {
        // Leave the camera idle so no tick outlives the test.
        host.clientQueue().sync([&] {
            while (access->streamingCounter() > 0) {
                providerSource->deviceSource->stopStreaming();
            }
        });
        // sync returns once the work queued before it has run, so no such block is left when the
        // members are destroyed.
        access->drainTimerQueue();
        access->drainCaptureQueue();
    }

    // Members are destroyed in reverse order: access, which refers into providerSource, goes first
    // and the environment last.
    ScopedEnvironment environment;
    service::InProcessHost host;
    std::shared_ptr<OrvaneCameraExtensionProviderSource> providerSource;
    std::unique_ptr<OrvaneCameraExtensionDeviceSourceTestAccess> access;
};

}  // namespace orvane::testing

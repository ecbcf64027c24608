#include "OrvaneCameraExtension/service/ExtensionStream.h"

namespace orvane::service {

std::shared_ptr<ExtensionStream> ExtensionStream::create(std::string localizedName,
                                                         util::Uuid streamID,
                                                         StreamDirection direction,
                                                         StreamClockType clockType,
                                                         ExtensionStreamSource* source) {
    return std::shared_ptr<ExtensionStream>(
        new ExtensionStream(std::move(localizedName), streamID, direction, clockType, source));
}

void ExtensionStream::sendSampleBuffer(const video::SampleBufferRef& sample,
                                       StreamDiscontinuityFlags discontinuity,
                                       uint64_t hostTimeNs) {
    std::shared_ptr<StreamSampleSink> sink;
    {
        util::MutexLocker guard(_sinkMutex);
        sink = _sink;
    }
    if (sink && sample) {
        sink->streamDidSendSample(*this, sample, discontinuity, hostTimeNs);
    }
}

void ExtensionStream::setSampleSink(std::shared_ptr<StreamSampleSink> sink) {
    util::MutexLocker guard(_sinkMutex);
    _sink = std::move(sink);
}

}  // namespace orvane::service

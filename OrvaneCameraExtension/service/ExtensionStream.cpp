/*
 * Passes samples from the sender straight to the attached sink, on the sender's thread and without
 * queuing. The sink and the buffer pool have separate locks, so fetching the pool does not wait
 * for a delivery in progress.
 */
#include "OrvaneCameraExtension/service/ExtensionStream.h"

namespace orvane::service {

std::shared_ptr<ExtensionStream> ExtensionStream::create(std::string localizedName, Uuid streamID,
                                                         StreamDirection direction,
                                                         StreamClockType clockType,
                                                         ExtensionStreamSource* source) {
    return std::shared_ptr<ExtensionStream>(
        new ExtensionStream(std::move(localizedName), streamID, direction, clockType, source));
}

void ExtensionStream::sendSampleBuffer(const video::SampleBufferRef& sample,
                                       StreamDiscontinuityFlags discontinuity,
                                       uint64_t hostTimeNs) {
    MutexLocker guard(_sinkMutex);
    // Null samples stop here, so a sink may dereference `sample` unchecked.
    if (_sink && sample) {
        _sink->streamDidSendSample(*this, sample, discontinuity, hostTimeNs);
    }
}

void ExtensionStream::setSampleSink(StreamSampleSink* sink) {
    MutexLocker guard(_sinkMutex);
    _sink = sink;
}

void ExtensionStream::setBufferPool(std::shared_ptr<video::PixelBufferPool> pool) {
    MutexLocker guard(_poolMutex);
    _bufferPool = std::move(pool);
}

std::shared_ptr<video::PixelBufferPool> ExtensionStream::bufferPool() const {
    MutexLocker guard(_poolMutex);
    // Returns a shared reference, so a sender keeps its pool alive even if setBufferPool()
    // replaces it meanwhile.
    return _bufferPool;
}

}  // namespace orvane::service

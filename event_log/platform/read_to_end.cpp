/*
 * Waits for the collector to end its stream, and treats anything it sends instead as a failure.
 */
#include "event_log/platform/byte_stream.h"

#include "event_log/platform/failure_text.h"
#include "event_log/platform/received_text.h"

ErrorCode RefuseArrivals(const char* bytes, size_t length) {
    ShowReceivedText("The collector sent: ", bytes, length);
    return CollectorCode(CollectorFailure::NotSyslogReceiver);
}

ErrorCode ReadToEnd(const ByteStream& stream, int64_t deadline) {
    char received[256];
    size_t length = 0;
    if (ErrorCode code = stream.operations->receive(stream, received, sizeof received, &length, deadline)) return code;
    // The first bytes to arrive already decide the outcome, so one receive is enough.
    return length == 0 ? ErrorCode{} : RefuseArrivals(received, length);
}

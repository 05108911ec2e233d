/*
 * Turns any bytes a collector sends into a failure, after showing them as text.
 */
#include "event_log/collector/transport.h"

#include "event_log/collector/collector_failures.h"
#include "event_log/collector/received_text.h"

uint32_t RefuseArrivals(const char* bytes, size_t length) {
    ShowReceivedText("The collector sent: ", bytes, length);
    return CollectorCode(CollectorFailure::NotSyslogReceiver);
}

uint32_t ReadToEnd(const ByteStream& stream, int64_t deadline) {
    char received[256];
    size_t length = 0;
    if (uint32_t code = stream.operations->receive(stream, received, sizeof received, &length, deadline)) return code;
    // One receive decides: 0 bytes means the collector ended its side, the only success.
    return length == 0 ? 0 : RefuseArrivals(received, length);
}

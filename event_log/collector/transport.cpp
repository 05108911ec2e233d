#include "event_log/collector/transport.h"

#include "event_log/collector/collector_failures.h"
#include "event_log/collector/received_text.h"

uint32_t ReadToEnd(const ByteStream& stream, int64_t deadline, Arrivals arrivals) {
    for (;;) {
        // The bound holds however the bytes come, one at a time too.
        if (MonotonicMilliseconds() >= deadline) return CollectorCode(CollectorFailure::TimedOut);
        char received[256];
        size_t length = 0;
        if (uint32_t code = stream.operations->receive(stream, received, sizeof received, &length, deadline)) return code;
        if (length == 0) return 0;
        if (arrivals == Arrivals::Refused) {
            ShowReceivedText("The collector sent: ", received, length);
            return CollectorCode(CollectorFailure::NotSyslogReceiver);
        }
    }
}

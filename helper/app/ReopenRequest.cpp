/*
 * Asks the helper that holds the port to show its window, and sorts the outcome into shown, handed
 * over or failed.
 */
#include "ReopenRequest.h"

#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"

namespace orbisel {

ReopenOutcome askRunningHelperToShowWindow(std::string& error) {
    port::PortClient client;
    std::string reply;
    if (!client.connectToHelper() || !client.request(port::kShowWindowMessageId, {}, reply)) {
        error = client.error();
        return ReopenOutcome::failed;
    }
    // Any reply other than the handover reply counts as shown, including an empty reply.
    return reply == port::kHandoverReply ? ReopenOutcome::handedOver : ReopenOutcome::shown;
}

}  // namespace orbisel

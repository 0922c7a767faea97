/*
 * Sends a poll request on the port, connecting first when there is no connection, and reports no
 * helper, a broken exchange (with its reply cleared) or a reply.
 */
#include "HelperLink.h"

#include "orbisel/port/PortContract.h"

namespace orbisel::poll {

Exchange HelperLink::send(std::string_view payload) {
    Exchange exchange;
    if (!client_.isConnected() && !client_.connectToHelper()) {
        exchange.outcome = Exchange::Outcome::noHelper;
        exchange.error = client_.error();
        return exchange;
    }
    if (!client_.request(port::kPollMessageId, payload, exchange.reply, timeout_)) {
        exchange.outcome = Exchange::Outcome::connectionFailed;
        exchange.error = client_.error();
        // A failed request may have left part of a reply behind; clearing it means a non-empty
        // reply only ever comes with `replied`.
        exchange.reply.clear();
    }
    return exchange;
}

}  // namespace orbisel::poll

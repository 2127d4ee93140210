#include "support/closed_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvelo::test {

int ClosedLocalPort()
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Without a port of our own the caller would be handed port 0, which proves nothing.
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        if (sock >= 0)
            ::close(sock);
        throw std::system_error(error, std::generic_category(), "closed port");
    }
    ::close(sock);
    return ntohs(address.sin_port);
}

}  // namespace tarvelo::test

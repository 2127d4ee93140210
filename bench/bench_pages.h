#pragma once

// The bench server's pages, built once: result pages of realistic size and markup, cut
// where each request's own piece goes.

#include <string>

namespace bench {

struct ServerOptions;

struct Pages {
    std::string searchHead;  // up to the results
    std::string fillerFront;
    std::string fillerBack;
    std::string searchTail;
    std::string rankFront;
    std::string rankBack;
    std::string ipFront;  // GBK
    std::string ipBack;   // GBK
};

Pages BuildPages(const ServerOptions& options);

}  // namespace bench

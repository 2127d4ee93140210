#pragma once

namespace tarvelo::test {

// A port on 127.0.0.1 where nothing listens: bound, read back and released, so a
// connection to it is refused at once.
int ClosedLocalPort();

}  // namespace tarvelo::test

/*
 * Turns a platform I/O error into a Failure of the io kind, its message being the error's display
 * text.
 */
#include "velkor/bootstrap/bootstrap.hpp"

namespace velkor::bootstrap {

Failure Failure::io(velkor::platform::io::Error error) {
    // Only the private constructor can set the io kind, because the implicit text constructor
    // always makes a rejection.
    return Failure(Kind::io, error.display());
}

}  // namespace velkor::bootstrap

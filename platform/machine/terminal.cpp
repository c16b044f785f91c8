// The terminal presenter.
#include "platform/machine/internal.h"

namespace machine::detail {

std::unique_ptr<Presenter> make_terminal() { return nullptr; }

} // namespace machine::detail

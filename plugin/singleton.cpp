/*
 * Raises the dead-reference error outside the template, keeping stdexcept out of singleton.h.
 */
#include "singleton.h"

#include <stdexcept>

namespace Korva::XTL {

void ThrowDeadReference() { throw std::logic_error(kDeadReferenceMessage); }

}  // namespace Korva::XTL

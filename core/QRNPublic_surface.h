// The public enumeration of the surface controller family: the address mode of its network
// settings. Kept apart from the library-wide list (QRNPublic.h) so that each family adds its own.
#pragma once

#include "support/enums.h"

namespace quelvor::qrnpublic {

// The address mode of the controller's network settings; the value travels on its wire.
#define QUELVOR_IPMODE_MEMBERS(X) X(DHCP, 0) X(STATIC, 1)
QUELVOR_DECLARE_ENUM(IPMode, int, QUELVOR_IPMODE_MEMBERS)

}  // namespace quelvor::qrnpublic

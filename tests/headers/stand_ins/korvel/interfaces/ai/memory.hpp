// What the interfaces/ai/memory.hpp example needs: it shows the derivation that the header flags
// as deprecated, so in this unit alone that diagnostic is the expected outcome, not a fault.
#pragma once

#pragma clang diagnostic ignored "-Wdeprecated-declarations"

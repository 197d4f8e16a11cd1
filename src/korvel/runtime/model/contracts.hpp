// The provider-neutral vocabulary of a model call, in one include.
//
// Capabilities and finish reasons, prices and costs, the model-call errors, chat messages and
// tool definitions, the catalogue entry, the request, the response and stream chunks, and token
// usage. Media input records (`ImageUrl`, `ImageFile`, `AudioInput`) come with the messages.
//
//   #include "korvel/runtime/model/contracts.hpp"
//   using namespace korvel::runtime::model::contracts;
//   ModelRequest request{.request_id = "r1", .capability = ModelCapability::CHAT};
#pragma once

#include "korvel/runtime/model/contracts/capability.hpp"
#include "korvel/runtime/model/contracts/cost.hpp"
#include "korvel/runtime/model/contracts/errors.hpp"
#include "korvel/runtime/model/contracts/finish_reason.hpp"
#include "korvel/runtime/model/contracts/messages.hpp"
#include "korvel/runtime/model/contracts/metadata.hpp"
#include "korvel/runtime/model/contracts/request.hpp"
#include "korvel/runtime/model/contracts/response.hpp"
#include "korvel/runtime/model/contracts/streaming.hpp"
#include "korvel/runtime/model/contracts/usage.hpp"

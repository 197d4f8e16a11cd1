// The organization's extension points and their registry in one include.
//
//   extensions::OrganizationExtensionRegistry registry;
//   registry.get_policy("quota");   // null until host code registers one
#pragma once

#include "korvel/organization/extensions/interfaces.hpp"
#include "korvel/organization/extensions/registry.hpp"

#pragma once
// The `remember` and `recall` tools over the long-term memory store.

#include <memory>

#include "memory/memory_store.hpp"
#include "tools/tool_registry.hpp"

namespace ruvo::tools {

void register_memory_tools(ToolRegistry& registry, std::shared_ptr<memory::MemoryStore> store);

}  // namespace ruvo::tools

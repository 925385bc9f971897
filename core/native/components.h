// The core's librime components: positions in a schema's lists where the native session's
// own stages run. They do no work inside librime.
#pragma once

namespace rime {
class Context;
class Engine;
}  // namespace rime

namespace zavo::input::native {

// Registers "zavo_native_slot" (filter), "zavo_native_processor" and "zavo_native_translator"
// in librime's registry where they are missing.
void register_components();
// Called from the core's librime start-up, after RimeInitialize.
void register_rime_components();

// The engine whose own context is `ctx`, when its schema lists "zavo_native_processor".
rime::Engine* engine_of_context(rime::Context* ctx);

// The paging asked of librime under `ctx` since the last call (-1 back, +1 forward, 0 none);
// the processor takes Page_Up and Page_Down, so that the merged list pages instead.
int take_page_request(rime::Context* ctx);

}  // namespace zavo::input::native

/* A do-nothing IBus engine under the given component and engine names, so that the daemon
 * can make it the global engine. Usage: stub_engine COMPONENT ENGINE */
#include <ibus.h>

static void quit(IBusBus* bus, gpointer data) { ibus_quit(); }

int main(int argc, char** argv) {
  const char* component = argc > 1 ? argv[1] : "tovakri.zavo.inputmethod.Zavo";
  const char* engine = argc > 2 ? argv[2] : "tovakri.zavo.inputmethod.Zavo.Hans";
  ibus_init();
  IBusBus* bus = ibus_bus_new();
  if (!ibus_bus_is_connected(bus)) return 1;
  g_signal_connect(bus, "disconnected", G_CALLBACK(quit), NULL);
  IBusFactory* factory = ibus_factory_new(ibus_bus_get_connection(bus));
  ibus_factory_add_engine(factory, engine, IBUS_TYPE_ENGINE);
  ibus_bus_request_name(bus, component, 0);
  ibus_main();
  return 0;
}

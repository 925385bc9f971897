/* A do-nothing IBus engine under the given component and engine names, so that the daemon
 * can make it the global engine. Started by the daemon ("--ibus") it takes the component's
 * name; started by hand it registers the component, as Zavo does.
 * Usage: stub_engine [--ibus] [COMPONENT [ENGINE]] */
#include <ibus.h>
#include <string.h>

static void quit(IBusBus* bus, gpointer data) { ibus_quit(); }

int main(int argc, char** argv) {
  int byDaemon = argc > 1 && strcmp(argv[1], "--ibus") == 0;
  int first = byDaemon ? 2 : 1;
  const char* component = argc > first ? argv[first] : "tovakri.zavo.inputmethod.Zavo";
  const char* engine = argc > first + 1 ? argv[first + 1] : "tovakri.zavo.inputmethod.Zavo.Hans";
  ibus_init();
  IBusBus* bus = ibus_bus_new();
  if (!ibus_bus_is_connected(bus)) return 1;
  g_signal_connect(bus, "disconnected", G_CALLBACK(quit), NULL);
  IBusFactory* factory = ibus_factory_new(ibus_bus_get_connection(bus));
  ibus_factory_add_engine(factory, engine, IBUS_TYPE_ENGINE);
  if (byDaemon) {
    ibus_bus_request_name(bus, component, 0);
  } else {
    IBusComponent* c = ibus_component_new(component, "stub", "0", "", "stub", "", "", "zavo");
    ibus_component_add_engine(c, ibus_engine_desc_new(engine, "stub", "stub", "zh_CN", "", "stub",
                                                      "", "us"));
    if (!ibus_bus_register_component(bus, c)) return 1;
    /* held while serving, as Zavo does */
    ibus_bus_request_name(bus, component, 0);
  }
  ibus_main();
  return 0;
}

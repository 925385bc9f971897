# Per-key cost of the demo schema with its add-ons against the same schema without them.
zavo_bench(addons_bench LIBS zavo_input_core)

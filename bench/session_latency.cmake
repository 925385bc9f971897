# Per-key cost of the core's session entry point against bare librime on the same data.
zavo_bench(session_latency_bench LIBS zavo_input_core zavo_rime)

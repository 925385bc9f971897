# Accuracy and latency of whole phrases typed through the core (a program, not a Google Benchmark).
zavo_bench(accuracy_bench LIBS zavo_input_core)

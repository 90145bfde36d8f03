print("raising_mod runs")
raise ValueError("top level of a compiled module")

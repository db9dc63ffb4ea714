model = 4
model=HKY85
rho = 99

clock = 5
model = 4
ndata = 3
fix_kappa = 1
kappa = 2 3 4
fix_alpha = 1
alpha = 0.5 0.6 0.7

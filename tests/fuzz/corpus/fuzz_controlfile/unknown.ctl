kappa=5

noisy 3

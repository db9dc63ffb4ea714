model = 10 [3 (TC AG) (CA) (GT TG)]
method = 1

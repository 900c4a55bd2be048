USER = "demo"
password = "hunter2"

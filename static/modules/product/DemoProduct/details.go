{"tag":"DemoProduct","name":"DemoProduct","version":"1.0"}

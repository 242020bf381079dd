{"tag":"Payssion","name":"Payssion","version":"1.0"}

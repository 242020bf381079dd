{"tag":"AlipayDangMianFu","name":"支付宝当面付","version":"1.0"}

#pragma once
// The client-side network helpers in one include.
#include "baselib/network/download.h"
#include "baselib/network/http_client.h"
#include "baselib/network/http_settings.h"
#include "baselib/network/local_ip.h"
#include "baselib/network/remote_ip.h"

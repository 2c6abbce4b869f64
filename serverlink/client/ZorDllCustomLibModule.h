#pragma once
// The built-in client-function module: its entries are the in-process protocol client.
#include "serverlink/client/ZorDllModule.h"

class ZorDllCustomLibModule : public ZorDllModule {
public:
    int Load() override;
    int Unload() override;
};

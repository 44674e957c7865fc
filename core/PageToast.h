#pragma once

#include <nlohmann/json.hpp>

#include "BridgeContract.h"

// A toast for the page (pushToast queues it): its kind, one of
// BridgeContract::ToastTypes, and its text, under the members the page reads.
inline nlohmann::json makeToast (const char* type, const char* message)
{
    return { { BridgeContract::Toast::type, type }, { BridgeContract::Toast::message, message } };
}

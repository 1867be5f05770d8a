#pragma once
// How the access layer asks for a login without knowing any toolkit: the login
// dialog target installs the prompt; with none installed every prompt counts
// as cancelled.
#include "access/DBConnectParams.h"
#include "platform/Window.h"

#include <functional>

// Shows the login dialog modally, preset from `preset` with `state` as its
// state text. True on OK, with the entered values in `entered`.
using LoginPrompt = std::function<bool(const WindowRef& parent, const DBConnectParams& preset,
                                       DBConnectResult state, DBConnectParams& entered)>;

void SetLoginPrompt(LoginPrompt prompt);
bool RunLoginPrompt(const WindowRef& parent, const DBConnectParams& preset, DBConnectResult state,
                    DBConnectParams& entered);

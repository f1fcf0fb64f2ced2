#pragma once

// The state of one system right.
enum class PermissionStatus { notDetermined, granted, denied };

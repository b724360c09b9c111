// Registration placeholder; replaced when the plug-ins land.

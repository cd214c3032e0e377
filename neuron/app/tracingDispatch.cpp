#include "neuron/app/tracingDispatch.h"

#include "neuron/app/tracingMenus.h"
#include "neuron/app/viewerCommands.h"

TracingDispatch& tracing_dispatch()
{
    static TracingDispatch dispatch{app_command, ogl_command};
    return dispatch;
}
